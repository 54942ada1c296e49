// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboardlayout.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include <memory>

#include <xcb/xcb.h>
// The XKB header names a struct member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

namespace {

struct Place {
    const char* xkbName; // the position's name in every XKB keymap
    unsigned evdevCode; // its X key code on the usual evdev keymap
    Qt::Key qwerty; // what a QWERTY keyboard has there
};

// The piano rows of a QWERTY keyboard: white keys on the home row, black
// keys above them where a piano has them; then the octave keys.
const Place kPlaces[KeyboardLayout::kPositions] = {
    { "AC01", 38, Qt::Key_A },
    { "AD02", 25, Qt::Key_W },
    { "AC02", 39, Qt::Key_S },
    { "AD03", 26, Qt::Key_E },
    { "AC03", 40, Qt::Key_D },
    { "AC04", 41, Qt::Key_F },
    { "AD05", 28, Qt::Key_T },
    { "AC05", 42, Qt::Key_G },
    { "AD06", 29, Qt::Key_Y },
    { "AC06", 43, Qt::Key_H },
    { "AD07", 30, Qt::Key_U },
    { "AC07", 44, Qt::Key_J },
    { "AC08", 45, Qt::Key_K },
    { "AB01", 52, Qt::Key_Z },
    { "AB02", 53, Qt::Key_X },
};

xcb_connection_t* qtConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native
        ? static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"))
        : nullptr;
}

struct XkbFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
template <typename T> using XkbPtr = std::unique_ptr<T, XkbFree>;

} // namespace

KeyboardLayout::KeyboardLayout(QObject* parent)
    : QObject(parent)
{
    for (int i = 0; i < kPositions; i++) {
        m_keycodes[size_t(i)] = kPlaces[i].evdevCode;
        m_characters[size_t(i)] = QChar(kPlaces[i].qwerty);
    }
    if (xcb_connection_t* connection = qtConnection()) {
        m_byScanCode = true;
        // Qt's connection gets the XKB events: a new keymap or another
        // layout group shows at once, before any key is pressed.
        if (const xcb_query_extension_reply_t* xkb
            = xcb_get_extension_data(connection, &xcb_xkb_id))
            if (xkb->present)
                m_xkbEvent = xkb->first_event;
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->installNativeEventFilter(this);
        reload();
    }
}

KeyboardLayout::~KeyboardLayout()
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->removeNativeEventFilter(this);
}

int KeyboardLayout::positionOf(const QKeyEvent* event) const
{
    // Synthesised events carry no scan code: they are matched by key.
    if (m_byScanCode && event->nativeScanCode() != 0) {
        for (int i = 0; i < kPositions; i++)
            if (m_keycodes[size_t(i)] == event->nativeScanCode())
                return i;
        return -1;
    }
    for (int i = 0; i < kPositions; i++)
        if (kPlaces[i].qwerty == event->key())
            return i;
    return -1;
}

QString KeyboardLayout::character(int position) const
{
    return position >= 0 && position < kPositions ? m_characters[size_t(position)] : QString();
}

void KeyboardLayout::noticeText(int position, const QString& text)
{
    if (!m_byScanCode || position < 0 || position >= kPositions || text.isEmpty()
        || text.at(0).category() == QChar::Other_Control)
        return;
    const QString shown = text.toUpper();
    if (shown == m_characters[size_t(position)] || shown == m_mismatch[size_t(position)])
        return;
    m_mismatch[size_t(position)] = shown;
    scheduleReload();
}

void KeyboardLayout::scheduleReload()
{
    if (!m_byScanCode || m_reloadPending)
        return;
    m_reloadPending = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadPending = false;
        reload();
    });
}

void KeyboardLayout::reload()
{
    xcb_connection_t* connection = qtConnection();
    if (!connection)
        return;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
            XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
            nullptr, nullptr))
        return;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    XkbPtr<xkb_context> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    if (device < 0 || !context)
        return;
    XkbPtr<xkb_keymap> keymap(xkb_x11_keymap_new_from_device(
        context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return;
    // The layout group in use, and nothing else of the state: a held Shift
    // or Caps Lock does not change the labels.
    XkbPtr<xkb_state> current(xkb_x11_state_new_from_device(keymap.get(), connection, device));
    XkbPtr<xkb_state> plain(xkb_state_new(keymap.get()));
    if (!current || !plain)
        return;
    const xkb_layout_index_t group
        = xkb_state_serialize_layout(current.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_update_mask(plain.get(), 0, 0, 0, 0, 0, group);

    bool changedAny = false;
    for (int i = 0; i < kPositions; i++) {
        const xkb_keycode_t code = xkb_keymap_key_by_name(keymap.get(), kPlaces[i].xkbName);
        if (code == XKB_KEYCODE_INVALID)
            continue;
        char utf8[16] = {};
        xkb_state_key_get_utf8(plain.get(), code, utf8, sizeof utf8);
        QString shown = QString::fromUtf8(utf8).toUpper();
        if (!shown.isEmpty() && shown.at(0).category() == QChar::Other_Control)
            shown.clear();
        changedAny = changedAny || shown != m_characters[size_t(i)];
        m_keycodes[size_t(i)] = code;
        m_characters[size_t(i)] = shown;
        m_mismatch[size_t(i)].clear();
    }
    if (changedAny)
        emit changed();
}

bool KeyboardLayout::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (m_xkbEvent < 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != m_xkbEvent)
        return false;
    // Every XKB event has its own kind in the second byte.
    const auto* any = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event);
    switch (any->xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_MAP_NOTIFY:
        scheduleReload();
        break;
    case XCB_XKB_STATE_NOTIFY: {
        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        if (state->changed
            & (XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE
                | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK))
            scheduleReload();
        break;
    }
    default:
        break;
    }
    return false; // Qt handles them too
}
