// What an integrator gets: the dynamic symbol table and SONAME of libtolvane.so, and what
// `cmake --install` puts into a prefix (library, public header, pkg-config file).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Output of a shell command, and its exit status in *pStatus.
std::string RunShell(const std::string& strCmd, int* pStatus)
{
    std::string strOut;
    FILE* pPipe = popen(strCmd.c_str(), "r");
    if (pPipe == nullptr) {
        *pStatus = -1;
        return strOut;
    }
    char aBuf[4096];
    size_t n;
    while ((n = fread(aBuf, 1, sizeof(aBuf), pPipe)) > 0) strOut.append(aBuf, n);
    *pStatus = pclose(pPipe);
    return strOut;
}

std::vector<std::string> Words(const std::string& strLine)
{
    std::istringstream cIn(strLine);
    std::vector<std::string> v;
    std::string w;
    while (cIn >> w) v.push_back(w);
    return v;
}

// Names of the symbols the library defines in its dynamic symbol table, with their type.
std::set<std::string> DefinedDynamicSymbols(const std::string& strLib,
                                            std::set<std::string>* pTypes)
{
    int nStatus = 0;
    std::string strOut = RunShell("readelf --dyn-syms -W '" + strLib + "'", &nStatus);
    EXPECT_EQ(nStatus, 0) << strOut;
    std::set<std::string> sNames;
    std::istringstream cIn(strOut);
    std::string strLine;
    // Num: Value Size Type Bind Vis Ndx Name
    while (std::getline(cIn, strLine)) {
        std::vector<std::string> v = Words(strLine);
        if (v.size() < 8 || v[0].back() != ':' || v[6] == "UND" || v[6] == "Ndx") continue;
        if (v[3] == "SECTION" || v[3] == "FILE") continue;
        if (v[4] == "LOCAL") continue;
        sNames.insert(v[7]);
        pTypes->insert(v[7] + " " + v[3] + " " + v[4]);
    }
    return sNames;
}

std::string Soname(const std::string& strLib)
{
    int nStatus = 0;
    std::string strOut = RunShell("readelf -d -W '" + strLib + "'", &nStatus);
    EXPECT_EQ(nStatus, 0) << strOut;
    size_t nPos = strOut.find("(SONAME)");
    if (nPos == std::string::npos) return "";
    size_t nOpen = strOut.find('[', nPos);
    size_t nClose = strOut.find(']', nOpen);
    return strOut.substr(nOpen + 1, nClose - nOpen - 1);
}

std::string ReadFile(const std::string& strPath)
{
    std::ifstream cIn(strPath, std::ios::binary);
    std::ostringstream cOut;
    cOut << cIn.rdbuf();
    return cOut.str();
}

// "-I<path>" and "-L<path>" with the path resolved (a relocatable file names the prefix
// relative to its own folder); other flags unchanged.
std::string CanonicalFlag(const std::string& strFlag)
{
    if (strFlag.size() < 3 ||
        (strFlag.compare(0, 2, "-I") != 0 && strFlag.compare(0, 2, "-L") != 0)) {
        return strFlag;
    }
    char* pReal = realpath(strFlag.c_str() + 2, nullptr);
    if (pReal == nullptr) return strFlag;
    std::string strOut = strFlag.substr(0, 2) + pReal;
    free(pReal);
    return strOut;
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

const std::set<std::string> kEntryPoints = {
    "TolvaneThreadMain", "TolvaneThread",      "TolvaneRun",       "TolvaneStop",
    "TolvaneHeartBeat",  "TolvaneShowVersion", "TolvaneIpcHandle",
};

void ExpectExactlyTheEntryPoints(const std::string& strLib)
{
    std::set<std::string> sTypes;
    EXPECT_EQ(DefinedDynamicSymbols(strLib, &sTypes), kEntryPoints);
    for (const std::string& strName : kEntryPoints) {
        EXPECT_EQ(sTypes.count(strName + " FUNC GLOBAL"), 1u) << strName;
    }
    EXPECT_EQ(Soname(strLib), "libtolvane.so.1");
}

}  // namespace

TEST(LibraryAbiTest, OnlyTheSevenEntryPointsAreExportedWithCNamesAndTheSoname)
{
    ExpectExactlyTheEntryPoints(TOLVANE_LIB_FILE);
}

TEST(LibraryAbiTest, InstallPutsLibraryHeaderAndPkgConfigIntoThePrefix)
{
    char szTemplate[] = "/tmp/tolvane-install-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    char* pRealPrefix = realpath(szTemplate, nullptr);
    ASSERT_NE(pRealPrefix, nullptr);
    const std::string strPrefix = pRealPrefix;
    free(pRealPrefix);
    int nStatus = 0;
    // The install rules of the library's own folder: the library, its header and its
    // pkg-config file (hosts and tools install with their own rules).
    std::string strOut =
        RunShell(std::string("'") + CMAKE_COMMAND_PATH + "' --install '" +
                     TOLVANE_LIBRARY_BUILD_DIR + "' --prefix '" + strPrefix + "' 2>&1",
                 &nStatus);
    ASSERT_EQ(nStatus, 0) << strOut;

    const std::string strLibDir = strPrefix + "/" + TOLVANE_INSTALL_LIBDIR;
    EXPECT_TRUE(Exists(strLibDir + "/libtolvane.so"));
    EXPECT_TRUE(Exists(strLibDir + "/libtolvane.so.1"));
    ExpectExactlyTheEntryPoints(strLibDir + "/libtolvane.so.1");

    const std::string strHeader =
        strPrefix + "/" + TOLVANE_INSTALL_INCLUDEDIR + "/tolvane/tolvane.h";
    ASSERT_TRUE(Exists(strHeader));
    EXPECT_EQ(ReadFile(strHeader), ReadFile(TOLVANE_SOURCE_HEADER));

    // pkg-config, pointed at the installed file only, names this prefix.
    std::string strEnv = "PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR='" + strLibDir + "/pkgconfig' ";
    std::string strFlags =
        RunShell(strEnv + "pkg-config --cflags --libs libtolvane 2>&1", &nStatus);
    ASSERT_EQ(nStatus, 0) << strFlags;
    std::set<std::string> sFlags;
    for (const std::string& strFlag : Words(strFlags)) sFlags.insert(CanonicalFlag(strFlag));
    EXPECT_EQ(sFlags.count("-I" + strPrefix + "/" + TOLVANE_INSTALL_INCLUDEDIR), 1u) << strFlags;
    EXPECT_EQ(sFlags.count("-L" + strLibDir), 1u) << strFlags;
    EXPECT_EQ(sFlags.count("-ltolvane"), 1u) << strFlags;
    std::string strVersion = RunShell(strEnv + "pkg-config --modversion libtolvane", &nStatus);
    EXPECT_EQ(strVersion, "1.0.0.10\n");

    RunShell("rm -rf '" + strPrefix + "'", &nStatus);
}
