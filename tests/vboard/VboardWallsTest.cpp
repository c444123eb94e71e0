// SPDX-License-Identifier: GPL-3.0-or-later
// The walls between a program on the virtual board and the real
// peripherals: no open of /dev/mem or /dev/gpiomem made through the C
// library reaches the kernel, and the system calls themselves find no such
// device, as root and as an ordinary user; the files given to --vcd and
// --state; stop requests passed on to PROGRAM; and the mapping cases the
// kernel answers in its own way.
#include "BoardTable.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using testsupport::linesOf;
using testsupport::readFile;
using vboardtest::Args;
using vboardtest::BoardRun;
using vboardtest::VirtualBoard;

bool straceMissing()
{
    return std::string(STRACE).find("NOTFOUND") != std::string::npos || *STRACE == '\0';
}

#define REQUIRE_STRACE()                                                                     \
    do {                                                                                     \
        if (straceMissing()) {                                                               \
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)"; \
        }                                                                                    \
    } while (0)

// As root, and as the ordinary user nobody; an ordinary user running the
// suite is that user in both.
class AsRootAndUser : public ::testing::TestWithParam<bool> {};

std::string userName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "ordinary_user" : "as_started";
}

// ---- the C library's opens never reach the kernel ----------------------------

TEST_P(AsRootAndUser, NoOpenOfTheDevicesReachesTheKernel)
{
    VBOARD_REQUIRE_SUPPORT();
    REQUIRE_STRACE();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string trace = b.work() + "/trace";
    const BoardRun r = b.run({}, {"openprobe", "libc"}, GetParam() && geteuid() == 0,
                             {STRACE, "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2,creat"});
    ASSERT_EQ(r.result.status, 0) << r.describe();
    const std::vector<std::string> ways = {
        "open", "open gpiomem", "open64", "__open", "__open_2", "__open64_2", "openat", "openat64",
        "openat dirfd", "__openat_2", "__openat64_2", "creat", "creat64", "dot-dot", "link", "proc-root",
        "fopen", "fopen64", "_IO_fopen", "freopen", "freopen64", "relative"};
    std::vector<std::string> expected;
    for (const std::string& way : ways) {
        expected.push_back(way + " fd"); // the board's stand-in
    }
    EXPECT_EQ(linesOf(r.result.out), expected) << r.describe();

    const std::string calls = readFile(trace);
    ASSERT_NE(calls.find("openat("), std::string::npos) << "nothing traced:\n" << calls;
    for (const std::string& line : linesOf(calls)) {
        EXPECT_EQ(line.find("mem\""), std::string::npos) << line;
    }
}

// ---- the wall: PROGRAM's /dev has neither device -------------------------------

// What `ls -A /dev` lists here, without the two devices.
std::string devListingWithoutDevices()
{
    const testsupport::ProcessResult r = testsupport::run({"ls", "-A", "/dev"});
    std::string out;
    for (const std::string& name : linesOf(r.out)) {
        if (name != "mem" && name != "gpiomem") {
            out += name + "\n";
        }
    }
    return out;
}

// Whether an ordinary user (this one, or nobody when `drop`) may make a
// user namespace here.
bool userNamespaceAllowed(bool drop)
{
    testsupport::RunOptions opts;
    opts.unprivileged = drop;
    return testsupport::run({"unshare", "--user", "--mount", "--map-current-user", "true"}, opts).status == 0;
}

TEST_P(AsRootAndUser, TheSystemCallsFindNoDevice)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const bool drop = GetParam() && geteuid() == 0;
    if ((drop || geteuid() != 0) && !userNamespaceAllowed(drop)) {
        GTEST_SKIP() << "the kernel refuses user namespaces to an ordinary user: no wall for one here";
    }

    const BoardRun calls = b.run({}, {"openprobe", "syscall"}, drop);
    EXPECT_EQ(calls.result.out, "SYS_openat mem No such file or directory\n"
                                "SYS_openat gpiomem No such file or directory\n"
                                "SYS_open mem No such file or directory\n")
        << calls.describe();

    // The same /dev but for the two, read-only, on a file system of its own.
    const BoardRun dev = b.run(
        {}, {"sh", "-c", "ls -A /dev; echo --; awk '$5 == \"/dev\"' /proc/self/mountinfo | tail -n 1"},
        drop);
    ASSERT_EQ(dev.result.status, 0) << dev.describe();
    const size_t cut = dev.result.out.find("--\n");
    ASSERT_NE(cut, std::string::npos) << dev.describe();
    EXPECT_EQ(dev.result.out.substr(0, cut), devListingWithoutDevices());
    const std::string mount = dev.result.out.substr(cut + 3);
    EXPECT_NE(mount.find(" ro,"), std::string::npos) << mount;
    EXPECT_NE(mount.find(" - tmpfs "), std::string::npos) << mount;

    // PROGRAM keeps its user, and what it writes its owner.
    const uid_t uid = drop ? 65534 : geteuid();
    const gid_t gid = drop ? 65534 : getegid();
    const BoardRun who = b.run({}, {"sh", "-c", "id -u; id -g; echo x > owned"}, drop);
    EXPECT_EQ(who.result.out, std::to_string(uid) + "\n" + std::to_string(gid) + "\n") << who.describe();
    struct stat st;
    ASSERT_EQ(stat((b.work() + "/owned").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
}

// Without the wall, root never runs PROGRAM; an ordinary user, whom the
// kernel keeps from /dev/mem, runs it with the C library's opens guarded.
TEST_P(AsRootAndUser, WithoutTheWallRootIsRefused)
{
    VBOARD_REQUIRE_SUPPORT();
    REQUIRE_STRACE();
    const bool asRoot = geteuid() == 0 && !GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({}, {"sh", "-c", "echo ran"}, GetParam() && geteuid() == 0,
                             {STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=unshare",
                              "-e", "inject=unshare:error=EPERM"});
    if (asRoot) {
        EXPECT_EQ(r.result.status, 1) << r.describe();
        EXPECT_EQ(r.result.out, "") << r.describe();
        EXPECT_NE(r.result.err.find("vboard: impossible de cacher /dev/mem et /dev/gpiomem au "
                                    "programme (espace de noms privé : Operation not permitted) : "
                                    "refusé en root"),
                  std::string::npos)
            << r.describe();
    } else {
        EXPECT_EQ(r.result.status, 0) << r.describe();
        EXPECT_EQ(r.result.out, "ran\n") << r.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Users, AsRootAndUser, ::testing::Bool(), userName);

// ---- the files given to --vcd and --state ------------------------------------

struct FileRow {
    std::string name;
    std::string option;                  // --vcd or --state
    std::string path;                    // "FILE" = the work folder's file
    void (*prepare)(const std::string&); // makes FILE, or nullptr
    std::string errPart;
    bool rootOnly = false;
};

VBOARD_TABLE(LauncherFiles, FileRow);

void makeFifo(const std::string& file)
{
    mkfifo(file.c_str(), 0666);
}

void danglingLink(const std::string& file)
{
    symlink((file + ".nowhere").c_str(), file.c_str());
}

// A file of someone else's that is not a VCD.
void othersFile(const std::string& file)
{
    std::ofstream(file) << "precious\n";
    chown(file.c_str(), 65534, 65534);
}

// A link another user planted, to a file of root's.
void plantedLink(const std::string& file)
{
    std::ofstream(file + ".roots") << "precious\n";
    symlink((file + ".roots").c_str(), file.c_str());
    lchown(file.c_str(), 65534, 65534);
}

// A link another user planted to a folder of root's, the file reached
// through it being root's.
void plantedFolderLink(const std::string& file)
{
    std::ofstream(file + ".roots") << "precious\n";
    symlink(file.substr(0, file.rfind('/')).c_str(), file.c_str());
    lchown(file.c_str(), 65534, 65534);
}

// Root's own link to a link another user planted, to a file of root's.
void plantedSecondLink(const std::string& file)
{
    std::ofstream(file + ".roots") << "precious\n";
    symlink((file + ".roots").c_str(), (file + ".link").c_str());
    lchown((file + ".link").c_str(), 65534, 65534);
    symlink((file + ".link").c_str(), file.c_str());
}

// A file of one's own that is not a VCD.
void ownNotes(const std::string& file)
{
    std::ofstream(file) << "notes\n";
}

TEST_P(LauncherFiles, RefusedBeforeProgramAndLeftAlone)
{
    const FileRow& row = GetParam();
    if (row.rootOnly && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string file = b.work() + "/file";
    if (row.prepare != nullptr) {
        row.prepare(file);
    }
    const bool fifo = row.prepare == makeFifo; // never opened here: it would block
    const std::string before = fifo ? "" : readFile(file + ".roots") + readFile(file);
    const std::string path = row.path.compare(0, 4, "FILE") == 0 ? file + row.path.substr(4) : row.path;
    const BoardRun r = b.run({row.option, path},
                             {"sh", "-c", "echo ran"});
    EXPECT_EQ(r.result.status, 1) << r.describe();
    EXPECT_FALSE(r.result.timedOut) << r.describe();
    EXPECT_EQ(r.result.out, "") << r.describe();
    EXPECT_NE(r.result.err.find(row.errPart), std::string::npos) << r.describe();
    if (row.path.compare(0, 4, "FILE") == 0 && !fifo) {
        EXPECT_EQ(readFile(file + ".roots") + readFile(file), before);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, LauncherFiles, ::testing::Values(
    FileRow{"vcd_fifo", "--vcd", "FILE", makeFifo, "ce n'est pas un fichier ordinaire"},
    FileRow{"vcd_dev_zero", "--vcd", "/dev/zero", nullptr, "/dev/zero : ce n'est pas un fichier ordinaire"},
    FileRow{"vcd_dev_full", "--vcd", "/dev/full", nullptr, "/dev/full : ce n'est pas un fichier ordinaire"},
    FileRow{"vcd_folder", "--vcd", "/", nullptr, "ce n'est pas un fichier ordinaire"},
    FileRow{"vcd_dangling_link", "--vcd", "FILE", danglingLink, "lien qui ne mène à rien"},
    FileRow{"vcd_someone_elses_file", "--vcd", "FILE", othersFile, "il n'est pas remplacé", true},
    FileRow{"vcd_link_planted_by_another_user", "--vcd", "FILE", plantedLink, "lien d'un autre utilisateur (65534)", true},
    FileRow{"vcd_folder_link_planted_by_another_user", "--vcd", "FILE/file.roots", plantedFolderLink, "lien d'un autre utilisateur (65534)", true},
    FileRow{"vcd_second_link_planted_by_another_user", "--vcd", "FILE", plantedSecondLink, "lien d'un autre utilisateur (65534)", true},
    FileRow{"vcd_own_file_not_a_vcd", "--vcd", "FILE", ownNotes, "il n'est pas remplacé ; le supprimer"},
    FileRow{"vcd_empty_name", "--vcd", "", nullptr, "vboard: --vcd : nom de fichier vide"},
    FileRow{"state_fifo", "--state", "FILE", makeFifo, "ce n'est pas un fichier ordinaire"},
    FileRow{"state_empty_name", "--state", "", nullptr, "vboard: --state : nom de fichier vide"}),
    ::vboardtest::RowName());
// clang-format on

// ---- stop requests ----------------------------------------------------------------

struct StopRow {
    const char* name;
    int sig;
};

VBOARD_TABLE(StopRequests, StopRow);

// A request sent to vboard reaches PROGRAM, and vboard waits for it and
// gives its status.
TEST_P(StopRequests, ReachProgramAndVboardWaitsForIt)
{
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string got = b.work() + "/got";
    // PROGRAM says it is ready on descriptor 3, then ends on its own after
    // 10 s whatever happens.
    const std::string script = "trap 'echo caught > " + got + "; exit 3' INT TERM HUP; echo ready >&3; "
        "exec 3>&-; i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        dup2(ready[1], 3);
        const std::string vboard = b.bin("vboard");
        execl(vboard.c_str(), vboard.c_str(), "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char line[8] = {};
    const ssize_t n = read(ready[0], line, sizeof line - 1);
    close(ready[0]);
    kill(pid, GetParam().sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(std::string(line, n > 0 ? n : 0), "ready\n");
    ASSERT_TRUE(WIFEXITED(status)) << "vboard ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readFile(got), "caught\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequests,
                         ::testing::Values(StopRow{"SIGINT", SIGINT}, StopRow{"SIGTERM", SIGTERM},
                                           StopRow{"SIGHUP", SIGHUP}),
                         ::vboardtest::RowName());

// ---- mapping cases, as the kernel answers them for /dev/mem ---------------------

struct MapRow {
    std::string mode;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const MapRow& row)
{
    return os << row.mode;
}

class MappingCases : public ::vboardtest::BoardTable<MapRow> {};

TEST_P(MappingCases, AsTheKernel)
{
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet"}, {"mapprobe", GetParam().mode});
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, GetParam().out) << r.describe();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, MappingCases, ::testing::Values(
    MapRow{"init5", "init 1 1 1 1 1\n"},                    // every mapping succeeds
    MapRow{"offset", "offset+4 Invalid argument\n"},        // not on a page boundary
    MapRow{"page", "fsel1 8 lev0 0\n"},                     // the whole page is mapped
    MapRow{"dup", "dup ok fsel1 8\n"},                      // the same open file
    MapRow{"mremap", "moved ok fsel1 8 grown Bad address\n"}, // moves, never grows
    // A part of the mapping is not moved, nor a copy left behind: as for a
    // device's memory, and the mapping stays usable.
    MapRow{"mremap_part", "part Bad address kept Invalid argument fsel1 8\n"},
    MapRow{"write", "write 4 fsel1 12345\n"},               // the register's value is sent
    MapRow{"straddle", "straddle fsel1 3fffffff\n"}),       // both pages closed again
    [](const ::testing::TestParamInfo<MapRow>& info) { return info.param.mode; });
// clang-format on

} // namespace
