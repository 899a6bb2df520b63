#include "singlewindow.h"

#include <sys/socket.h>

namespace tolvan {

std::optional<uid_t> peerUid(qintptr socket)
{
    struct ucred credentials { };
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace tolvan
