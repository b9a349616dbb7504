// Files that reach a folder together or not at all, never through a symlink: the writer the
// merge, the report and the shard manifests use, on the failures a disk and a folder can
// offer (the full disk itself is shown on a real one by the merge's tests).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "folder_files.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every name in a folder with what it holds (a symlink as such, a folder as such).
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
    std::map<std::string, std::string> m;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (fs::is_symlink(e.symlink_status())) m[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (fs::is_directory(e.symlink_status())) m[name] = "<folder>";
        else m[name] = Slurp(e.path());
    }
    return m;
}

// Sets or clears the immutable flag of a file (root, and a file system that has it).
bool SetImmutable(const fs::path &p, bool on) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST(FolderFiles, ASetReachesTheFolderWholeOrLeavesItAsItWas) {
    const fs::path dir = fs::temp_directory_path() / ("tarn_folder_files_" + std::to_string(getpid()));
    const fs::path outside = dir.string() + "-outside";
    // a.csv and c.csv have earlier versions, b.csv is new; the set writes all three, c last.
    struct Case {
        const char *what;
        std::function<bool()> obstacle;   // false: it cannot be set up here (the case is skipped)
        bool commits;
    };
    const std::vector<Case> cases = {
        {"nothing in the way", [] { return true; }, true},
        {"symlinks at the names, to a file and to nothing",
         [&] {
             fs::remove(dir / "a.csv");
             std::ofstream(outside / "a.csv") << "outside\n";
             fs::create_symlink(outside / "a.csv", dir / "a.csv");
             fs::create_symlink(outside / "b.csv", dir / "b.csv");
             return true;
         },
         true},
        {"a folder in the way of the last file",
         [&] {
             fs::remove(dir / "c.csv");
             fs::create_directories(dir / "c.csv" / "inside");
             return true;
         },
         false},
        {"a last file that cannot be replaced once the others are in place",
         [&] { return ::geteuid() == 0 && SetImmutable(dir / "c.csv", true); }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (fs::exists(dir / "c.csv")) SetImmutable(dir / "c.csv", false);
        fs::remove_all(dir);
        fs::remove_all(outside);
        fs::create_directories(dir);
        fs::create_directories(outside);
        std::ofstream(dir / "a.csv") << "earlier a\n";
        std::ofstream(dir / "c.csv") << "earlier c\n";
        if (!k.obstacle()) {
            std::printf("skipped \"%s\": needs root and a file system with immutable files\n", k.what);
            continue;
        }
        const auto before = Snapshot(dir), before_outside = Snapshot(outside);
        std::string error;
        bool ok;
        {
            tarn_host::FileSet files(dir);
            ok = files.Add("a.csv", "new a\n", error) && files.Add("b.csv", "new b\n", error) &&
                 files.Add("c.csv", "new c\n", error) && files.Commit(error);
        }
        EXPECT_EQ(ok, k.commits) << error;
        EXPECT_EQ(Snapshot(outside), before_outside) << "written through a symlink";
        if (k.commits) {
            const std::map<std::string, std::string> want = {
                {"a.csv", "new a\n"}, {"b.csv", "new b\n"}, {"c.csv", "new c\n"}};
            EXPECT_EQ(Snapshot(dir), want);
        } else {
            EXPECT_NE(error.find("cannot write " + (dir / "c.csv").string() + ": "), std::string::npos) << error;
            EXPECT_EQ(Snapshot(dir), before) << "an earlier file changed, a new one stayed, or a temporary was left";
        }
    }
    if (fs::exists(dir / "c.csv")) SetImmutable(dir / "c.csv", false);
    fs::remove_all(dir);
    fs::remove_all(outside);
}

}  // namespace
