#pragma once

#include <QLocalSocket>

#include <sys/ioctl.h>
#include <linux/sockios.h>

// Bytes this end of a local socket wrote that the peer has not read yet; -1
// when the socket cannot tell. A stream socket's written bytes stay charged
// to the writer until the reader takes them, so 0 after a write means the
// peer has read all of it: whatever it does on reading has happened once its
// read handler returned.
inline int unreadByPeer(const QLocalSocket &socket)
{
    int queued = 0;
    return ::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &queued) == 0 ? queued : -1;
}
