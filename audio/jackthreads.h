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
// The program's definitions of pthread_create, pthread_setcanceltype and read
// stand in front of the C library's for the whole process; outside an open
// and those threads they pass every call straight on.
class JackClientThreads {
public:
    // Around libjack's open of a client, on the thread that opens it.
    class Opening {
    public:
        Opening();
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

    private:
        bool m_outer;
    };
};

#endif // JACKTHREADS_H
