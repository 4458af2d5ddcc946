/*
 * Picks a stacking slot for a progress alert by locking one of eight files in a per-user folder.
 * The descriptor that holds the lock lives as long as the TAlertSlot, and the destructor's close
 * gives the slot back.
 */
#include "crashreport/delivery/progress/progress_slots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "crashreport/delivery/progress/progress_model.h"
#include "platform/temp_folder.h"

namespace txdv::vel {

std::string AlertSlotFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string folder = std::string(runtime) + "/txdvostrane";
        struct stat st {};
        // The runtime folder is used only if it is a real directory (lstat does not follow a link)
        // owned by the effective user, whether it was made here or already existed.
        if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && ::lstat(folder.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            return folder;
    }
    try {
        std::string folder = platform::TempFolder();
        // The trailing slash is dropped so that the file names join with a single slash.
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        return folder;
    } catch (const std::exception&) {
        return {};
    }
}

TAlertSlot::TAlertSlot() {
    const std::string folder = AlertSlotFolder();
    if (folder.empty()) return;
    for (int j = 0; j < AlertSlotCount; ++j) {
        const std::string file = folder + "/progress-slot-" + std::to_string(j);
        // With O_NOFOLLOW, a symbolic link at the slot path fails to open, and that slot is
        // skipped.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        // LOCK_NB makes a slot held elsewhere fail at once, so the loop moves on to the next one;
        // with none free, Index stays 0 and Fd stays -1.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            Index = j;
            Fd = fd;
            return;
        }
        ::close(fd);
    }
}

TAlertSlot::~TAlertSlot() {
    if (Fd >= 0) ::close(Fd);
}

} // namespace txdv::vel
