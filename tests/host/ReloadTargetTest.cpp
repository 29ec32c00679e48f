// tolvaned --reload signals only a tolvaned of this user: the pid file may be left by a dead
// daemon and name whatever process has that pid by now.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "WaitUntil.h"

namespace {

// A child running strProgram ("sleep 30"), ended and reaped at destruction.
class Sleeper {
public:
    explicit Sleeper(const std::string& strProgram)
    {
        m_nPid = fork();
        if (m_nPid == 0) {
            execl(strProgram.c_str(), strProgram.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Sleeper()
    {
        if (m_nPid <= 0) return;
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
    }
    pid_t Pid() const { return m_nPid; }
    // True while the child has not ended (a SIGHUP would have ended it).
    bool Alive() const { return m_nPid > 0 && waitpid(m_nPid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_nPid = -1;
};

// Runs tolvaned --reload --pid-file FILE; the exit status.
int RunReload(const std::string& strPidFile)
{
    const std::string strCmd =
        std::string(TOLVANED_BIN) + " --reload --pid-file " + strPidFile + " >/dev/null 2>&1";
    const int nStatus = system(strCmd.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(ReloadTargetTest, APidFileNamingAnotherProgramIsRefusedAndTheProcessLeftAlone)
{
    TempDir dir("reload-target-");
    ASSERT_FALSE(dir.Path().empty());
    // A copy of sleep called tolvaned: its name alone must not pass for the daemon.
    const std::string strImpostor = dir.Path() + "/tolvaned";
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(strImpostor, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(strImpostor.c_str(), 0755), 0);
    const struct {
        const char* pWhat;
        std::string strProgram;
    } aCases[] = {
        {"sleep", "/bin/sleep"},
        {"a copy of sleep named tolvaned", strImpostor},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pWhat);
        Sleeper child(c.strProgram);
        ASSERT_GT(child.Pid(), 0);
        // Past the exec: until then the child is this test's own program, which the reload
        // would refuse for that reason instead of the one this case is about.
        char szWant[PATH_MAX];
        ASSERT_NE(nullptr, realpath(c.strProgram.c_str(), szWant));
        const std::string strExe = "/proc/" + std::to_string(child.Pid()) + "/exe";
        ASSERT_TRUE(WaitUntil(
            [&] {
                char szExe[PATH_MAX];
                const ssize_t nLen = readlink(strExe.c_str(), szExe, sizeof(szExe) - 1);
                return nLen > 0 && std::string(szExe, static_cast<size_t>(nLen)) == szWant;
            },
            5000));
        const std::string strPidFile = dir.Path() + "/tolvaned.pid";
        std::ofstream(strPidFile) << child.Pid() << "\n";
        EXPECT_EQ(RunReload(strPidFile), 1);
        usleep(100 * 1000);
        EXPECT_TRUE(child.Alive()) << "the process was signalled";
    }
}

}  // namespace
