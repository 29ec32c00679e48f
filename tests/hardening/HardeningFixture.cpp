/*
 * Starts and stops the paging service within one process and checks it by following a datagram
 * from a multicast sender to a loopback sink. StartService sets m_bStarted only when TolvaneRun
 * returned 0, and StopService then empties the configuration before it stops the service.
 * ServePage takes a fresh sender from NewSender for each page.
 */
#include "HardeningFixture.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "SocketCount.h"
#include "ipc_host.h"

int HardeningFixture::StartService()
{
    ipc_unregister();
    if (ipc_register(IPC_ID_SELF, m_pIpcHandle, nullptr) != 0 || m_phone.Register() != 0) {
        ADD_FAILURE() << "cannot register with the IPC service";
        return -1;
    }
    int nResult = TolvaneRun();
    if (nResult == 0) {
        m_bStarted = true;
        Fence();
    }
    return nResult;
}

void HardeningFixture::StopService()
{
    if (m_bStarted) {
        Configure({});
        Reload();
    }
    EXPECT_EQ(0, TolvaneStop());
    m_bStarted = false;
}

int HardeningFixture::CountSockets()
{
    return CountOpenSockets();
}

std::unique_ptr<McastSender> HardeningFixture::NewSender()
{
    int n = m_nNextSender++;
    // The third octet is n / 250 and the last one runs from 2 to 251: n = 10 gives 0 and 12, n =
    // 250 gives 1 and 2.
    std::string strAddr = "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
    return std::unique_ptr<McastSender>(new McastSender(strAddr.c_str()));
}

void HardeningFixture::ServePage(int nIndex, const TestChannel& stCh)
{
    std::unique_ptr<McastSender> pSender = NewSender();
    int nCallId = State(nIndex).nCallId;
    LoopbackSink oSink;
    ASSERT_TRUE(oSink.Open(State(nIndex).nTransPort));
    // Taken before the send, so reports of earlier pages with this call id do not satisfy the
    // wait.
    size_t nBefore = m_phone.Count(MSG_REPORT_CONNECT, nCallId);
    ASSERT_TRUE(pSender->Send(stCh.pGroup, stCh.nPort, MakeRtp(8, 1, 172)));
    ASSERT_TRUE(m_phone.WaitCount(MSG_REPORT_CONNECT, nCallId, nBefore + 1, 5000))
        << "no connect report on channel " << nIndex;
    ASSERT_TRUE(WaitUntil([&] { return State(nIndex).nStatus == CALL_STATUS_TALKING; }, 5000));
    // A channel still CALL_STATUS_TALKING from before a reload relays the opening datagram too.
    oSink.StaysEmpty(50);
    Bytes vSent = MakeRtp(8, 2, 172);
    ASSERT_TRUE(pSender->Send(stCh.pGroup, stCh.nPort, vSent));
    Bytes vGot;
    ASSERT_TRUE(oSink.Recv(&vGot, 5000)) << "nothing relayed on channel " << nIndex;
    EXPECT_EQ(vSent, vGot);
}
