#include "temp_name.h"

#include "last_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::platform {

std::string scratch_folder() {
    const char* tmp = std::getenv("TMPDIR");
    struct stat st {};
    if (tmp != nullptr && tmp[0] != '\0' && ::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string folder = tmp;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    return "/tmp/";
}

std::string make_temp_file(const char* prefix) {
    const std::string folder = scratch_folder();
    thread_local std::mt19937 numbers{std::random_device{}()};
    // Names of prefix and a decimal number, as the classic facility makes them;
    // O_EXCL makes the choice atomic against other processes.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = folder + prefix + std::to_string(numbers() % 100000000u);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            set_last_error(errno);
            return {};
        }
    }
    set_last_error(EEXIST);
    return {};
}

} // namespace kestrane::platform
