// The two listen lists: the cursor rule, the accessors of each list, and the carrying over of
// listen sockets across a reload.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CModelCall.h"
#include "ModelTestUtil.h"
#include "cfg_store.h"
#include "zulog_capture.h"

namespace {

// Loads vOld, gives its nodes the listen sockets vOldSockets (and, with bOldInactive, marks the
// first one inactive), then reloads vNew and carries the sockets over, as the configuration
// handler does.
void LoadTwice(CModelCall* pModel, const std::vector<const char*>& vOld,
               const std::vector<int32_t>& vOldSockets, bool bOldInactive,
               const std::vector<const char*>& vNew)
{
    ConfigureEntries(vOld);
    pModel->LoadConfig();
    // The sockets go in before the second load because SetSocketFd reaches the current list only.
    // Item i of vOldSockets belongs to node i, so the vector should be no longer than the list the
    // first load built.
    for (size_t i = 0; i < vOldSockets.size(); i++) {
        pModel->SetSocketFd(static_cast<int32_t>(i), vOldSockets[i]);
    }
    if (bOldInactive) {
        pModel->SetActive(0, 0);
    }
    // The second LoadConfig turns the vOld nodes into the last list and builds the vNew nodes as
    // the current one. UpdateListSmart needs both lists, so it has to come after this load.
    ConfigureEntries(vNew);
    pModel->LoadConfig();
    pModel->UpdateListSmart();
}

// Walks one list by index until its validity check fails and returns the listen socket of each
// node in list order. A node without a socket adds -1, so {-1} means one node with no socket while
// {} means an empty list.
std::vector<int32_t> Sockets(CModelCall* pModel, bool bLast)
{
    std::vector<int32_t> vOut;
    for (int32_t i = 0; bLast ? pModel->IsValidLastIndex(i) : pModel->IsValidIndex(i); i++) {
        vOut.push_back(bLast ? pModel->GetLastSocketFd(i) : pModel->GetSocketFd(i));
    }
    return vOut;
}

}  // namespace

// Nothing is loaded here, so the test relies on the lists being empty when it starts. An index
// without a node gives 0 from the validity check but -1 from the getters.
TEST(ModelList, EmptyModelHasNoNodes)
{
    CModelCall* pModel = CModelCall::GetInstance();
    ASSERT_EQ(pModel, CModelCall::GetInstance());
    EXPECT_EQ(0, pModel->IsValidIndex(0));
    EXPECT_EQ(-1, pModel->GetPort(0));
    EXPECT_EQ(-1, pModel->GetCallId(0));
    EXPECT_EQ(0, pModel->GetListenDataListSize());
}

// Both worker threads may make the first GetInstance call at the same moment: they must get
// one instance (ThreadSanitizer reports an unsafe creation as a race).
TEST(ModelList, ConcurrentFirstGetInstanceCreatesOneInstance)
{
    // The gate holds both threads until both have been created, so that their GetInstance calls
    // overlap. The creation itself is contested only if nothing in the process has called
    // GetInstance before.
    std::atomic<bool> bGo{false};
    CModelCall* aSeen[2] = {nullptr, nullptr};
    std::thread aThreads[2];
    for (int i = 0; i < 2; i++) {
        // The index is captured by value because the loop changes i while the thread may still be
        // starting. Each thread writes its own slot of aSeen, and the slots are read only after
        // the joins, so they need no lock.
        aThreads[i] = std::thread([&bGo, &aSeen, i] {
            while (!bGo.load()) {}
            aSeen[i] = CModelCall::GetInstance();
        });
    }
    bGo.store(true);
    for (std::thread& t : aThreads) {
        t.join();
    }
    ASSERT_NE(nullptr, aSeen[0]);
    EXPECT_EQ(aSeen[0], aSeen[1]);
    EXPECT_EQ(aSeen[0], CModelCall::GetInstance());
}

// Lookups from the cursor, past it, before it and past the end must all name the right node.
TEST(ModelList, CursorRuleLookups)
{
    // Each port is 5000 plus the entry's index, so a wrong port shows which node was reached
    // instead.
    ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5001", "239.1.1.3:5002", "239.1.1.4:5003"});
    CModelCall* pModel = CModelCall::GetInstance();
    pModel->LoadConfig();
    ASSERT_EQ(4, pModel->GetListenDataListSize());

    ASSERT_EQ(1, pModel->IsValidIndex(1));
    // The order of these lookups matters, since each starts from where the one before left the
    // cursor: 1 again, forward to 3, back to 0, forward to 2, then past the end with 4.
    EXPECT_EQ(5001, pModel->GetPort(1));
    EXPECT_EQ(5003, pModel->GetPort(3));
    EXPECT_EQ(5000, pModel->GetPort(0));
    EXPECT_EQ(5002, pModel->GetPort(2));
    EXPECT_EQ(-1, pModel->GetPort(4));
    EXPECT_EQ(5002, pModel->GetPort(2));  // cursor left at 2 by the failed lookup
    EXPECT_EQ(5003, pModel->GetPort(3));
    EXPECT_EQ(0, pModel->IsValidIndex(4));
    // A negative index must be refused like one past the end, and the lookups of 3 and 0 after it
    // must still find their nodes.
    EXPECT_EQ(0, pModel->IsValidIndex(-1));
    EXPECT_EQ(-1, pModel->GetPort(-1));
    EXPECT_EQ(5003, pModel->GetPort(3));
    EXPECT_EQ(5000, pModel->GetPort(0));
}

// Regression: a cursor kept across a reload would answer from a node of the old list (freed
// once the last list is destroyed).
TEST(ModelList, ReloadResetsBothCursors)
{
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5001"});
    pModel->LoadConfig();
    // This lookup puts the cursor on node 1 of the list that the next load replaces. Without a
    // reset, GetPort(1) below would answer 5001 instead of 6001.
    ASSERT_EQ(1, pModel->IsValidIndex(1));
    ConfigureEntries({"239.1.2.1:6000", "239.1.2.2:6001"});
    pModel->LoadConfig();
    // The same preparation for the last list: its cursor now stands on the 5001 node, which the
    // third load pushes out.
    ASSERT_EQ(1, pModel->IsValidLastIndex(1));
    EXPECT_EQ(6001, pModel->GetPort(1));
    EXPECT_EQ(5001, pModel->GetLastPort(1));

    // After this load the 6000 list is the last list and the 5000 list is gone, so index 1 must
    // give 6001. The new current list has one node, yet the last list still has two.
    ConfigureEntries({"239.1.3.1:7000"});
    pModel->LoadConfig();
    EXPECT_EQ(6001, pModel->GetLastPort(1));
    EXPECT_EQ(6000, pModel->GetLastPort(0));
    EXPECT_EQ(-1, pModel->GetLastPort(2));
    pModel->DestoryLastListenList();
    EXPECT_EQ(-1, pModel->GetLastPort(0));
    EXPECT_EQ(0, pModel->GetLastListenDataListSize());
    EXPECT_EQ(7000, pModel->GetPort(0));
}

// Each setter must write its own field of its own list.
TEST(ModelList, AccessorsReachTheirFieldInTheirList)
{
    struct Field {
        const char* pName;
        int32_t (CModelCall::*pfnGet)(int32_t);
        int32_t (CModelCall::*pfnSet)(int32_t, int32_t);
        int32_t (CModelCall::*pfnGetLast)(int32_t);
        int32_t (CModelCall::*pfnSetLast)(int32_t, int32_t);
    };
    // The getters and setters of a row share one signature, so a single loop can drive them all.
    // The retry count has no accessors for the last list, and its null pointers make the loop skip
    // that half.
    const Field kFields[] = {
        {"active", &CModelCall::GetActive, &CModelCall::SetActive, &CModelCall::GetLastActive,
         &CModelCall::SetLastActive},
        {"socket", &CModelCall::GetSocketFd, &CModelCall::SetSocketFd, &CModelCall::GetLastSocketFd,
         &CModelCall::SetLastSocketFd},
        {"trans socket", &CModelCall::GetTransSocketFd, &CModelCall::SetTransSocketFd,
         &CModelCall::GetLastTransSocketFd, &CModelCall::SetLastTransSocketFd},
        {"protocol", &CModelCall::GetProtocol, &CModelCall::SetProtocol,
         &CModelCall::GetLastProtocol, &CModelCall::SetLastProtocol},
        {"port", &CModelCall::GetPort, &CModelCall::SetPort, &CModelCall::GetLastPort,
         &CModelCall::SetLastPort},
        {"trans port", &CModelCall::GetTransPort, &CModelCall::SetTransPort,
         &CModelCall::GetLastTransPort, &CModelCall::SetLastTransPort},
        {"retry count", &CModelCall::GetRetryCnt, &CModelCall::SetRetryCnt, nullptr, nullptr},
    };
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000", "239.1.1.2:5001"});
    pModel->LoadConfig();
    // Loading the same entries again gives both lists two nodes, so index 1 exists in each and
    // index 2 in neither.
    pModel->LoadConfig();
    for (const Field& stField : kFields) {
        SCOPED_TRACE(stField.pName);
        EXPECT_EQ(0, (pModel->*stField.pfnSet)(1, 11));
        EXPECT_EQ(-1, (pModel->*stField.pfnSet)(2, 99));
        // The last list gets 22 after the current list got 11, and the current value is read only
        // afterwards. A last-list setter that wrote to the current list would turn the 11 into 22.
        if (stField.pfnSetLast != nullptr) {
            EXPECT_EQ(0, (pModel->*stField.pfnSetLast)(1, 22));
            EXPECT_EQ(-1, (pModel->*stField.pfnSetLast)(2, 99));
            EXPECT_EQ(22, (pModel->*stField.pfnGetLast)(1));
        }
        EXPECT_EQ(11, (pModel->*stField.pfnGet)(1));
        EXPECT_EQ(-1, (pModel->*stField.pfnGet)(2));
    }
    EXPECT_EQ(0, pModel->ResetRetryCnt(1));
    EXPECT_EQ(0, pModel->GetRetryCnt(1));

    // Invalidating clears the active flag along with the socket. It is done to node 1 of the
    // current list and node 0 of the last list, so the final check on current node 0 shows that
    // the last-list call stayed in its own list.
    EXPECT_EQ(0, pModel->SetSocketInvalid(1));
    EXPECT_EQ(0, pModel->GetActive(1));
    EXPECT_EQ(-1, pModel->GetSocketFd(1));
    EXPECT_EQ(0, pModel->SetLastSocketInvalid(0));
    EXPECT_EQ(0, pModel->GetLastActive(0));
    EXPECT_EQ(-1, pModel->GetLastSocketFd(0));
    EXPECT_EQ(1, pModel->GetActive(0));
}

// Every accessor must refuse a null buffer and a zero size, with one log line each that carries
// its own tag. The copies after the loop then check where a text is cut.
TEST(ModelList, TextAccessorsCopyBoundedAndRefuseBadBuffers)
{
    struct TextAccessor {
        const char* pTag;
        int32_t (*pfnCall)(CModelCall*, char*, int32_t);
    };
    // The lambdas capture nothing, so they convert to plain function pointers, and getters and
    // setters fit the same table.
    const TextAccessor kAccessors[] = {
        {"GetAddr", [](CModelCall* p, char* b, int32_t n) { return p->GetAddr(0, b, n); }},
        {"SetAddr", [](CModelCall* p, char* b, int32_t n) { return p->SetAddr(0, b, n); }},
        {"GetLastAddr", [](CModelCall* p, char* b, int32_t n) { return p->GetLastAddr(0, b, n); }},
        {"SetLastAddr", [](CModelCall* p, char* b, int32_t n) { return p->SetLastAddr(0, b, n); }},
        {"GetTransAddr",
         [](CModelCall* p, char* b, int32_t n) { return p->GetTransAddr(0, b, n); }},
        {"SetTransAddr",
         [](CModelCall* p, char* b, int32_t n) { return p->SetTransAddr(0, b, n); }},
        {"GetLastTransAddr",
         [](CModelCall* p, char* b, int32_t n) { return p->GetLastTransAddr(0, b, n); }},
        {"SetLastTransAddr",
         [](CModelCall* p, char* b, int32_t n) { return p->SetLastTransAddr(0, b, n); }},
    };
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000"});
    pModel->LoadConfig();
    pModel->LoadConfig();
    char szBuf[32] = "x";
    for (const TextAccessor& stAccessor : kAccessors) {
        SCOPED_TRACE(stAccessor.pTag);
        const std::string strLine = std::string("[") + stAccessor.pTag + "]: Bad parameters";
        ZuLogCaptureBegin();
        EXPECT_EQ(-1, stAccessor.pfnCall(pModel, nullptr, 32));
        EXPECT_EQ(-1, stAccessor.pfnCall(pModel, szBuf, 0));
        ZuLogCaptureEnd();
        EXPECT_EQ((std::vector<std::string>{strLine, strLine}), CapturedLines());
    }

    EXPECT_EQ(0, pModel->GetAddr(0, szBuf, 4));
    EXPECT_STREQ("239", szBuf);
    EXPECT_EQ(0, pModel->SetLastAddr(0, "239.9.9.9", 10));
    EXPECT_EQ(0, pModel->GetLastAddr(0, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("239.9.9.9", szBuf);
    EXPECT_EQ(0, pModel->GetTransAddr(0, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("127.0.0.1", szBuf);
    // A source without a terminator inside its size is cut, not overread.
    const char aUnterminated[4] = {'1', '2', '3', '4'};
    // The size is 4 and the last byte goes to the terminator, so "123" is stored and the '4' is
    // dropped.
    EXPECT_EQ(0, pModel->SetTransAddr(0, aUnterminated, sizeof(aUnterminated)));
    EXPECT_EQ(0, pModel->GetTransAddr(0, szBuf, sizeof(szBuf)));
    EXPECT_STREQ("123", szBuf);
    EXPECT_EQ(-1, pModel->GetAddr(1, szBuf, sizeof(szBuf)));
}

// A socket moves when address and port are equal, letter case aside, and the old node is active.
// Moving leaves -1 behind in the last list, while a socket that found no equal entry stays there.
TEST(ModelList, UpdateListSmartCarriesSocketsOfEqualEntries)
{
    const char* pA = "239.1.1.1:5000";
    struct SmartCase {
        const char* pName;
        std::vector<const char*> vOld;
        std::vector<int32_t> vOldSockets;
        bool bOldInactive;
        std::vector<const char*> vNew;
        std::vector<int32_t> vCurSockets;
        std::vector<int32_t> vLastSockets;
    };
    // Duplicates pair off in list order, one socket to one node. With two old and one new, the new
    // node takes 7 and 8 stays in the last list; with one old and two new, the first takes 7 and
    // the second finds none left.
    const SmartCase kCases[] = {
        {"unchanged", {pA}, {7}, false, {pA}, {7}, {-1}},
        {"letter case only", {"Group.A:5000"}, {7}, false, {"group.a:5000"}, {7}, {-1}},
        {"port changed", {pA}, {7}, false, {"239.1.1.1:5001"}, {-1}, {7}},
        {"address changed", {pA}, {7}, false, {"239.1.1.2:5000"}, {-1}, {7}},
        {"two old, one new", {pA, pA}, {7, 8}, false, {pA}, {7}, {-1, 8}},
        {"one old, two new", {pA}, {7}, false, {pA, pA}, {7, -1}, {-1}},
        {"old without socket", {pA}, {-1}, false, {pA}, {-1}, {-1}},
        {"inactive old", {pA}, {7}, true, {pA}, {-1}, {7}},
    };
    for (const SmartCase& stCase : kCases) {
        SCOPED_TRACE(stCase.pName);
        CModelCall* pModel = CModelCall::GetInstance();
        LoadTwice(pModel, stCase.vOld, stCase.vOldSockets, stCase.bOldInactive, stCase.vNew);
        EXPECT_EQ(stCase.vCurSockets, Sockets(pModel, false));
        EXPECT_EQ(stCase.vLastSockets, Sockets(pModel, true));
        // Both lists are emptied so that the next case does not start with nodes of this one.
        pModel->DestoryLastListenList();
        pModel->DestoryListenList();
    }
}

// The listen socket, call status and source list move; relay socket and call id stay. A source
// list that was copied instead of moved would be freed twice below.
TEST(ModelList, UpdateListSmartMovesStatusAndSourceList)
{
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000"});
    pModel->LoadConfig();
    ASSERT_EQ(170001, pModel->GetCallId(0));
    pModel->SetSocketFd(0, 7);
    pModel->SetTransSocketFd(0, 9);
    pModel->SetCallStatus(170001, CALL_STATUS_TALKING);
    ASSERT_EQ(0, pModel->SetSrcAddr(0, "10.0.0.9", 32, 0));

    // The entries are unchanged, so the new node equals the old one. The old node still holds call
    // id 170001 in the last list, which is why the new one gets 170002.
    pModel->LoadConfig();
    ZuLogCaptureBegin();
    pModel->UpdateListSmart();
    ZuLogCaptureEnd();
    const std::vector<std::string> vExpected = {
        "[UpdateListSmart]: Last(7-239.1.1.1-5000) => Cur(-1-239.1.1.1-5000)",
        "[MoveSocketInfo]: Update Form (170001->170002) nSocket = 7, status = 4",
    };
    // The first line is written before the move, so it still shows -1 as the current socket.
    EXPECT_EQ(vExpected, CapturedLines(ZU_LOG_LEVEL_DEBUG));
    EXPECT_EQ(170002, pModel->GetCallId(0));
    EXPECT_EQ(7, pModel->GetSocketFd(0));
    EXPECT_EQ(-1, pModel->GetTransSocketFd(0));
    // The status was set under 170001 and must now be found under the new call id.
    EXPECT_EQ(CALL_STATUS_TALKING, pModel->GetCallStatus(170002));
    EXPECT_EQ(1, pModel->IsSrcAddrMatched(0, "10.0.0.9", 32, 0));
    EXPECT_EQ(-1, pModel->GetLastSocketFd(0));
    EXPECT_EQ(9, pModel->GetLastTransSocketFd(0));

    // This frees the old node first. ResetSrcAddr then works on the source list that the current
    // node took over, which must have outlived the old node.
    pModel->DestoryLastListenList();
    EXPECT_EQ(0, pModel->ResetSrcAddr(0));
    EXPECT_EQ(0, pModel->IsSrcAddrMatched(0, "10.0.0.9", 32, 0));
}

// Either list may be the empty one: the last list after a first load, the current list after a
// reload to no entries. Both give the same warning and leave the sockets where they were.
TEST(ModelList, UpdateListSmartWithAnEmptyListDoesNothing)
{
    const std::vector<std::string> vWarn = {
        "[UpdateListSmart]: LastList or List is NULL, do nothing"};
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000"});
    pModel->LoadConfig();
    pModel->SetSocketFd(0, 7);
    ZuLogCaptureBegin();
    pModel->UpdateListSmart();  // first load: the last list is empty
    ZuLogCaptureEnd();
    EXPECT_EQ(vWarn, CapturedLines());
    EXPECT_EQ(7, pModel->GetSocketFd(0));

    ConfigureEntries({});
    pModel->LoadConfig();
    ZuLogCaptureBegin();
    pModel->UpdateListSmart();  // reload to no entries
    ZuLogCaptureEnd();
    EXPECT_EQ(vWarn, CapturedLines());
    // The load moved the node with socket 7 to the last list, and it still holds the socket
    // because there was no current node to take it.
    EXPECT_EQ(7, pModel->GetLastSocketFd(0));
    EXPECT_EQ(0, pModel->GetListenDataListSize());
}

// Regression: an absurd entry count from the store (two billion) kept LoadConfig, and the
// resource lock held around it, busy for hours. Only the first 1024 entries are read, with one
// warning, and the usable entries among them still become channels.
TEST(ModelList, AbsurdEntryCountIsBoundedAndSaysSo)
{
    CModelCall* pModel = CModelCall::GetInstance();
    ConfigureEntries({"239.1.1.1:5000", nullptr, "239.1.1.3:5004"});
    // The count is raised after the entries are configured, so LoadConfig sees two billion
    // although only three entries were given.
    cfg_set_multicast_listen_num(2000000000);
    ZuLogCaptureBegin();
    EXPECT_EQ(0, pModel->LoadConfig());
    ZuLogCaptureEnd();
    EXPECT_EQ(2, pModel->GetListenDataListSize());
    // The null entry gives no node, so the third entry becomes listen index 1.
    EXPECT_EQ(5004, pModel->GetPort(1));
    // Of the 1024 entries read, 1022 give no node. Their own log lines do not show at warn level,
    // which leaves just the line about the count.
    std::vector<std::string> vWarn = CapturedLines(ZU_LOG_LEVEL_WARN);
    ASSERT_EQ(1u, vWarn.size());
    EXPECT_EQ("[LoadConfig]: 2000000000 entries configured, only the first 1024 are read",
              vWarn[0]);
}
