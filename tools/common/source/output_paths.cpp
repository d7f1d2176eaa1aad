// SPDX-License-Identifier: Apache-2.0
#include "runner/output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "device/message_text.h"

namespace runner {

void reserveStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int got = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

namespace {

// A file name echoed in a message, whole.
std::string quoted(const std::string &path) { return "'" + device::printable(path, std::string::npos) + "'"; }

namespace fs = std::filesystem;

std::string deviceAndInode(const struct stat &st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The path that opening path for writing creates or writes: while its last
// part is a symbolic link to nothing, the link's target (taken from the
// link's folder when relative), at most 40 links as the kernel follows.
std::string pathOpened(std::string path)
{
    for (int links = 0; links < 40; links++) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) {
            return path;
        }
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            return path;
        }
        path = (target.is_absolute() ? target : fs::path(path).parent_path() / target).string();
    }
    return path;
}

// Where writing to a path would go, for telling two paths of one file
// apart from two files. The kernel's view: the device and inode of the
// file, or of the folder it would be created in with its name there (so
// hard links, symbolic links to files and folders, "..", bind mounts and
// relative or absolute spellings all come to the same). When even the
// folder is missing, the path made absolute with the links of its existing
// part resolved and the rest normalised: two such paths that spell the
// same are one file, or fail to open alike.
struct FileIdentity {
    std::optional<std::string> kernel;
    std::string spelt;

    bool sameAs(const FileIdentity &other) const { return (kernel && kernel == other.kernel) || spelt == other.spelt; }
};

// Character devices (/dev/null, /dev/full, a terminal) are shared freely
// and have none.
std::optional<FileIdentity> fileIdentity(const std::string &given)
{
    const std::string path = pathOpened(given);
    FileIdentity id;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            return std::nullopt;
        }
        id.kernel = deviceAndInode(st);
    } else {
        fs::path p(path);
        fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
        fs::path name = p.filename();
        if (!name.empty() && name != "." && name != ".." && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            id.kernel = deviceAndInode(st) + "/" + name.string();
        }
    }
    std::error_code ec;
    auto absolute = fs::weakly_canonical(path, ec);
    id.spelt = ec ? path : absolute.string();
    return id;
}

}  // namespace

void checkPaths(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs)
{
    for (const auto &p : inputs) {
        if (p.path == "-") {
            throw std::runtime_error(p.option + ": '-' is not read as standard input (write ./- for a file named -)");
        }
    }
    for (const auto &p : outputs) {
        if (p.path == "-") {
            throw std::runtime_error(p.option +
                                     ": '-' is refused: standard output is the firmware's alone (write ./- for a "
                                     "file named -)");
        }
    }
    struct stat out {};
    std::optional<std::string> stdoutIdentity;
    if (fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode)) {
        stdoutIdentity = deviceAndInode(out);
    }
    std::vector<std::optional<FileIdentity>> outputIds, inputIds;
    for (const auto &p : outputs) {
        outputIds.push_back(fileIdentity(p.path));
    }
    for (const auto &p : inputs) {
        inputIds.push_back(fileIdentity(p.path));
    }
    for (std::size_t i = 0; i < outputs.size(); i++) {
        const auto &id = outputIds[i];
        if (!id) {
            continue;
        }
        const std::string what = outputs[i].option + ": " + quoted(outputs[i].path) + " is ";
        for (std::size_t j = 0; j < i; j++) {
            if (outputIds[j] && id->sameAs(*outputIds[j])) {
                throw std::runtime_error(what + "also the " + outputs[j].option + " file");
            }
        }
        for (std::size_t j = 0; j < inputs.size(); j++) {
            if (inputIds[j] && id->sameAs(*inputIds[j])) {
                throw std::runtime_error(what + "the " + inputs[j].option + " file, an input");
            }
        }
        if (stdoutIdentity && id->kernel == stdoutIdentity) {
            throw std::runtime_error(what + "where standard output goes");
        }
    }
}

}  // namespace runner
