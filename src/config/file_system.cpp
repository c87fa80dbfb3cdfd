#include "config/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/error.h"

namespace Quellmark::Client::Config::FileSystem {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void RaiseIo(std::string_view action, std::string_view path, int error) {
  throw Platform::IoError("Cannot " + std::string(action) + " '" + std::string(path) +
                          "': " + std::strerror(error));
}

bool IsFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Closes a descriptor on every path out of a scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const noexcept { return fd_; }
  // Closes now and reports the result; close errors can mean lost writes.
  int Close() noexcept {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a chain of symbolic links ends at; the path itself when it is no link.
fs::path FollowLinks(const fs::path& path, std::string_view text) {
  constexpr int kMaxHops = 40;
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    if (hops == kMaxHops) RaiseIo("write", text, ELOOP);
    std::error_code ec;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) RaiseIo("write", text, ec.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
}

void SyncFolder(const fs::path& folder) noexcept {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has happened
  ::close(fd);
}

}  // namespace

std::string Join(std::string_view first, std::string_view second) {
  std::string joined(first);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += second;
  return joined;
}

void CreateOwnerOnlyDirectories(const std::string& path) {
  fs::path prefix;
  for (const fs::path& part : fs::path(path)) {
    prefix /= part;
    if (part.empty() || IsFolder(prefix)) continue;
    if (::mkdir(prefix.c_str(), S_IRWXU) != 0) {
      int error = errno;
      if (error == EEXIST && IsFolder(prefix)) continue;  // made meanwhile by someone else
      RaiseIo("create the folder", path, error == EEXIST ? ENOTDIR : error);
    }
    // The mode of mkdir is narrowed by the umask; make it exactly owner-only.
    ::chmod(prefix.c_str(), S_IRWXU);
  }
}

bool IsExistingFile(const Platform::FileReference& file) noexcept {
  struct stat info {};
  return ::stat(file.FullPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const Platform::FileReference& file) {
  Descriptor fd(::open(file.FullPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) RaiseIo("open", file.Text(), errno);
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      RaiseIo("read", file.Text(), errno);
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

void ReplaceFileContent(const Platform::FileReference& file, std::string_view content) {
  const std::string& text = file.Text();
  fs::path target = FollowLinks(file.FullPath(), text);
  fs::path folder = target.parent_path();

  // Hidden, unique and in the same folder, so that the rename stays on one file system.
  std::string name = target.filename().string().substr(0, 200);
  std::string temporary = (folder / ("." + name + ".XXXXXX")).string();
  // mkostemp creates the file exclusively with mode 0600.
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.Get() < 0) RaiseIo("write", text, errno);

  int error = 0;
  if (::fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0 || !WriteAll(fd.Get(), content) ||
      ::fsync(fd.Get()) != 0) {
    error = errno;
  }
  if (fd.Close() != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    RaiseIo("write", text, error);
  }
  SyncFolder(folder);
}

}  // namespace Quellmark::Client::Config::FileSystem
