// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKPERIODWATCH_H
#define JACKPERIODWATCH_H

// The JACK server's period, as the stream's process callback is told it.
//
// RtAudio's JACK back end plays nothing once the server calls the stream with
// another period than it was opened at, and says so only through its error
// report, whose guard against reports from two threads at once can drop it:
// the stream then stays silent with nothing said. So the process callback the
// library gives libjack for the stream is called through the program's own,
// which compares the period it is called with and, at the first other one,
// tells the GUI thread (streamPeriodSeen) with the figure, which the reopen
// then asks for. The program's definition of jack_set_process_callback stands
// in front of libjack's; outside a StreamOpen it passes the call straight on.
class JackPeriodWatch {
public:
    // GUI thread, around the library's open of a JACK stream.
    class StreamOpen {
    public:
        StreamOpen();
        ~StreamOpen();
        StreamOpen(const StreamOpen&) = delete;
        StreamOpen& operator=(const StreamOpen&) = delete;

        // Once the open succeeded: the period the stream was opened at.
        void expect(unsigned int frames);
    };
};

#endif // JACKPERIODWATCH_H
