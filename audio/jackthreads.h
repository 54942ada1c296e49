// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef JACKTHREADS_H
#define JACKTHREADS_H

// Where libjack's client threads may be ended.
//
// libjack (jackd 1.9) ends a client's notification thread, when the client
// closes, with an asynchronous cancel: the thread stops wherever it is. While
// it tells its client that another client arrived or left, that thread holds
// a lock shared by every client of the process; cancelled there, or inside
// the release of that lock, it leaves the lock taken or its next waiter
// asleep for good. The next such notice to any client of the process then
// never returns, and the server, which waits for every client's answer to it,
// stops answering anyone: each later JACK call of the program hangs, and every
// other program on that server with it. Closing two clients one right after
// the other (at a window's end, a reopen of the stream, a look at the server)
// is enough on a busy machine.
//
// So the threads started inside an open that ask for asynchronous
// cancellation get deferred cancellation instead, held back everywhere but in
// their wait for the next notice (a read of the server's socket): a close ends
// them there, between two notices. The threads that run a client's process
// callback start at its activation and are ended as before.
//
// libjack also keeps each client's own ports in a list that the client's
// notification thread walks, unlocked, whenever the server asks the client for
// its latencies (after each change of the graph), while jack_port_register
// and jack_port_unregister add to it and take from it on the caller's thread.
// A port taken away during a walk crashed the program in the walk (the MIDI
// input closing its port at the window's end, on a loaded machine). So a
// change of a client's ports waits until no notification thread is between
// two reads of the server's socket, and those threads wait after a read
// until the change is made; the change lets them on while it awaits the
// server's answer, which may need them.
//
// And libjack deletes a dead server's clients at the next open of a client
// only once one of their notification threads has read the server's end; a
// thread that read it late, after a client of the server started again had
// opened, made the next open delete that new client as well, which crashed at
// its next use (seen under load: the MIDI input back with a restarted jackd).
// So an open first waits, at most half a second, until the notification
// threads whose server hung up have told of its end.
//
// The program's definitions of pthread_create, pthread_setcanceltype, read
// and jack_port_unregister stand in front of the C library's and libjack's
// for the whole process (jack_port_register's is the stream period watch's);
// outside an open, those threads and a change of ports they pass every call
// straight on.
class JackClientThreads {
public:
    // Around libjack's open of a client, on the thread that opens it; waits
    // first for the threads of a server that went away.
    class Opening {
    public:
        Opening();
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

    private:
        bool m_outer;
    };

    // Around libjack's change of a client's own ports, on the thread that
    // changes them (nothing on a notification thread).
    class PortChange {
    public:
        PortChange();
        ~PortChange();
        PortChange(const PortChange&) = delete;
        PortChange& operator=(const PortChange&) = delete;

    private:
        const bool m_holds;
    };
};

#endif // JACKTHREADS_H
