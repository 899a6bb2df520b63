#include "singlewindow.h"

#include <unistd.h>

namespace tolvan {

std::optional<uid_t> peerUid(qintptr socket)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(socket), &uid, &gid) != 0)
        return std::nullopt;
    return uid;
}

} // namespace tolvan
