/*
 * Drives a SmartPay card terminal over a serial port. Sales, voids and settlements pass through
 * StartCommand to a command thread, where RunTransaction builds the tags, ExecuteCommand performs
 * the handshake and exchange, and the reply becomes a result for the completion handler. Terminal
 * information and the connection test use the same exchange directly on the caller's thread.
 * FCommandRunning marks the time the command thread owns the port; FStateLock guards the last
 * result and the cached identifiers, which both threads touch. Connect must succeed before a
 * command is accepted.
 */
#include "payments/smartpay/SmartPayAdapter.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "payments/ProviderCatalog.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kBusyText = kTerminalBusyText;
const char* const kRangeText = kAmountOutOfRangeText;
const char* const kNotConnected = "Nu este conectat";

bool InRange(std::int64_t AAmount) {
    return TerminalAmountInRange(AAmount);
}

std::int64_t ElapsedMs(Clock::time_point AFrom) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AFrom).count();
}

// ENQ handshakes before a command goes out anyway.
constexpr int kEnqTries = 6;

int ReplyWaitMs() {
    return TimeoutMs("smartpay.reply", 100000);
}
int InfoWaitMs() {
    return TimeoutMs("smartpay.info.reply", 10000);
}

}  // namespace

// --- the command thread ----------------------------------------------------

TSmartPayThread::TSmartPayThread(TSmartPayAdapter* AOwner, std::uint8_t ACmd, std::int64_t AAmount,
                                 std::string ASTAN, std::string AUID)
    : FOwner(AOwner), FCmd(ACmd), FAmount(AAmount), FSTAN(std::move(ASTAN)), FUID(std::move(AUID)) {
    // An empty AUID is replaced here, on the thread that starts the command. FThread is created
    // last because its work reads the other fields, which must be complete by then.
    if (FUID.empty()) FUID = FOwner->MakeUID();
    FThread = std::make_unique<TAdapterThread>([this] { return Execute(); },
                                               [this](const TPayResult& r) { Done(r); });
}

TPayResult TSmartPayThread::Execute() {
    return FOwner->RunTransaction(FCmd, FAmount, FSTAN, FUID);
}

void TSmartPayThread::Done(const TPayResult& ARes) {
    // The port is free again before the caller hears the outcome, so its
    // next request is not told that the terminal is busy.
    FOwner->FCommandRunning.store(false);
    // The event is set after the result is stored and the handler has run, so whoever wakes from
    // WaitTransEvent finds this command's outcome in LastResult.
    FOwner->FireResult(ARes);
    FOwner->FTransEvent.Set();
}

// --- the adapter -----------------------------------------------------------

TSmartPayAdapter::TSmartPayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[SmartPay] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); }, [this] { return GetLastError(); },
            [this](const std::string& t) { SetLastError(t); }) {}

// The command thread holds a pointer to this adapter, so Disconnect has to wait for it before the
// members are destroyed.
TSmartPayAdapter::~TSmartPayAdapter() {
    Disconnect();
}

bool TSmartPayAdapter::Connect() {
    // The first port name that is not empty wins, in this order: NewlandPort, SerialPort,
    // K300ComPort, VerifonePort.
    std::string port = FConfig.NewlandPort;
    if (port.empty()) port = FConfig.SerialPort;
    if (port.empty()) port = FConfig.K300ComPort;
    if (port.empty()) port = FConfig.VerifonePort;
    if (port.empty()) {
        SetLastError("Nu e configurat portul COM");
        return false;
    }
    if (FCommandRunning.load()) {
        // The command thread owns the port until its exchange ends.
        SetLastError(kBusyText);
        return false;
    }
    FLink.SetPortName(port);
    Log("Conectare SmartPay ECR pe " + port + "...");
    std::string error;
    if (!FLink.OpenPort(true, error)) {
        SetLastError(error);
        return false;
    }
    FConnected = true;
    Log("SmartPay ECR conectat pe " + port + ". " + FLink.DescribePortState());
    return true;
}

void TSmartPayAdapter::Disconnect() {
    // The thread is waited for first, so that EOT and the closing do not cut into a running
    // exchange. The call can therefore block for as long as a card transaction takes.
    StopThread();
    if (FLink.IsOpen()) {
        FLink.SendEot();
        FLink.ClosePort();
    }
    FConnected = false;
    Log("Deconectat.");
}

bool TSmartPayAdapter::IsConnected() {
    // The port belongs to the command thread while it runs; its flag says
    // whether the port was found dead.
    return FConnected.load() && (FCommandRunning.load() || FLink.IsOpen());
}

void TSmartPayAdapter::StopThread() {
    if (FThread) {
        FThread->WaitFor();
        FThread.reset();
    }
}

bool TSmartPayAdapter::WaitTransEvent(int ATimeoutMs) {
    return FTransEvent.Wait(ATimeoutMs);
}

bool TSmartPayAdapter::TransEventSet() const {
    return FTransEvent.IsSet();
}

void TSmartPayAdapter::FireResult(const TPayResult& ARes) {
    {
        // The lock covers the copy alone and is released before the handler is called, so the
        // handler can itself call LastResult.
        std::lock_guard lock(FStateLock);
        FLastResult = ARes;
    }
    FireTransComplete(ARes);
}

TPayResult TSmartPayAdapter::LastResult() const {
    std::lock_guard lock(FStateLock);
    return FLastResult;
}

std::string TSmartPayAdapter::CachedMID() const {
    std::lock_guard lock(FStateLock);
    return FCachedMID;
}
std::string TSmartPayAdapter::CachedTID() const {
    std::lock_guard lock(FStateLock);
    return FCachedTID;
}
void TSmartPayAdapter::SetCachedMID(const std::string& AValue) {
    std::lock_guard lock(FStateLock);
    FCachedMID = AValue;
}
void TSmartPayAdapter::SetCachedTID(const std::string& AValue) {
    std::lock_guard lock(FStateLock);
    FCachedTID = AValue;
}

std::string TSmartPayAdapter::MakeUID() {
    const std::int32_t seq = ++FSeqUID;
    // Seconds of the local clock read as if it were UTC.
    const TTimePoint now = TClock::Now();
    // tm_gmtoff is the local offset in seconds: at UTC+2, 7200 is added to the epoch seconds. The
    // sequence number keeps apart two identifiers made within the same second.
    const std::tm tm = LocalTm(now);
    const std::int64_t secs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
        tm.tm_gmtoff;
    return SmartPayUID(secs, seq);
}

// Guards the calls that use the port on the caller's own thread. The commands that go through
// StartCommand do not use it: they wait for the running exchange to end instead of refusing.
bool TSmartPayAdapter::RefuseWhenBusy() {
    if (!FCommandRunning.load()) return false;
    SetLastError(kBusyText);
    return true;
}

// --- operations --------------------------------------------------------------

bool TSmartPayAdapter::StartCommand(std::uint8_t ACmd, std::int64_t AAmount,
                                    const std::string& ASTAN, const std::string& AStatus) {
    // Waits for the previous command, so at most one command thread exists. A true return means
    // that the command was started, not that it was approved; the outcome comes through the
    // handler.
    StopThread();
    // The exchange just waited for may have found the port dead.
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    // Cleared before the new thread exists; clearing it later could wipe out the signal of a
    // command that finished at once, and a waiter would sleep on.
    FTransEvent.Clear();
    Status(AStatus);
    // Set before the thread is created, because Done stores false. In the other order a quick
    // command could finish first and its false be overwritten, leaving the adapter busy for good.
    FCommandRunning.store(true);
    FThread = std::make_unique<TSmartPayThread>(this, ACmd, AAmount, ASTAN, "");
    return true;
}

bool TSmartPayAdapter::Purchase(std::int64_t AmountCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!InRange(AmountCents)) {
        SetLastError(kRangeText);
        return false;
    }
    return StartCommand(spSale, AmountCents, "",
                        fmt::format("SmartPay: PURCHASE {} RON", LogAmount(AmountCents)));
}

bool TSmartPayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    // Both parts are checked before they are added, and Purchase then checks the sum. The terminal
    // gets one total: 10000 with a tip of 1500 goes out as a sale of 11500.
    if (!InRange(AmountCents) || !InRange(TipCents)) {
        SetLastError(IsConnected() ? kRangeText : kNotConnected);
        return false;
    }
    return Purchase(AmountCents + TipCents);
}

bool TSmartPayAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!InRange(AmountCents) || !InRange(CashbackCents) || !InRange(AmountCents + CashbackCents)) {
        SetLastError(kRangeText);
        return false;
    }
    // For a sale the ASTAN argument carries the cashback as 12 digits: 5000 becomes
    // "000000005000". The amount stays the purchase alone, while the range check and the status
    // text use the sum.
    return StartCommand(spSale, AmountCents, fmt::format("{:012d}", CashbackCents),
                        fmt::format("SmartPay: PURCHASE + CASHBACK {} RON",
                                    LogAmount(AmountCents + CashbackCents)));
}

// There is no separate authorization command: the amount goes out as an ordinary sale, which is
// why VoidAuthorization is an ordinary void too.
bool TSmartPayAdapter::Authorization(std::int64_t AmountCents) {
    return Purchase(AmountCents);
}

bool TSmartPayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                    const std::string& /*AuthID*/) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!InRange(AmountCents)) {
        SetLastError(kRangeText);
        return false;
    }
    // The RRN argument travels as ASTAN and ends up in tag A006, so the caller has to pass here
    // the number that identifies the sale to the terminal, as VoidLastTransaction does with the
    // STAN.
    return StartCommand(spVoid, AmountCents, RRN, "SmartPay: VOID...");
}

bool TSmartPayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                         const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TSmartPayAdapter::VoidLastTransaction() {
    // The last result is that of the latest finished command of whatever kind, not of the latest
    // sale. After a settlement whose reply has no amount tag, Amount is 0 and the void is refused.
    const TPayResult last = LastResult();
    Log("VoidLast: ProviderRef=" + last.ProviderRef + " Amount=" + std::to_string(last.Amount));
    std::string stan;
    // RunTransaction writes this prefix: "STAN=000123" yields "000123". Without it the AuthID is
    // used instead. The prefix has to stay the same in both places.
    if (last.ProviderRef.rfind("STAN=", 0) == 0)
        stan = last.ProviderRef.substr(5);
    else
        stan = last.AuthID;
    if (!stan.empty() && last.Amount != 0) {
        Log("VoidLast cu STAN=" + stan);
        return VoidPurchase(last.Amount, stan, last.AuthID);
    }
    SetLastError("STAN/Suma indisponibila pentru Void Last");
    return false;
}

bool TSmartPayAdapter::EndOfDay() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    return StartCommand(spSettlement, 0, "", "SmartPay: Settlement...");
}

bool TSmartPayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    if (RefuseWhenBusy()) return false;
    return ReadTerminalInfo(Info);
}

// Does not test for a running command, because ExecuteCommand calls it on the command thread,
// where that test would refuse the adapter's own request. Outside callers come in through
// GetTerminalInfo, which does test.
bool TSmartPayAdapter::ReadTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    std::vector<std::string> lines;
    if (!RunCommand({SmartPayTlvByte(0xA000, spGetInfo)}, lines, InfoWaitMs())) return false;
    Info.ModelName = "SmartPay ECR Terminal";
    Info.TerminalID = SmartPayTagValue(lines, "A103");
    Info.FirmwareVer = SmartPayTagValue(lines, "A101");
    Info.SerialNumber = SmartPayTagValue(lines, "A102");
    Info.MerchantID = SmartPayTagValue(lines, "A104");
    // An empty value does not replace a cached one, so identifiers read earlier stay available for
    // later results.
    if (!Info.MerchantID.empty()) SetCachedMID(Info.MerchantID);
    if (!Info.TerminalID.empty()) SetCachedTID(Info.TerminalID);
    return true;
}

bool TSmartPayAdapter::TestConnection() {
    if (RefuseWhenBusy()) return false;
    std::vector<std::string> lines;
    if (!RunCommand({SmartPayTlvByte(0xA000, spGetInfo)}, lines, InfoWaitMs())) return false;
    Log("Test OK: TID=" + SmartPayTagValue(lines, "A103"));
    return true;
}

// Pairs tags with values by index; a tag without a value gets an empty one, and surplus values are
// ignored. RunTransaction calls this while FCommandRunning is set, so it makes no busy test.
bool TSmartPayAdapter::ExecutePublic(const std::vector<std::uint16_t>& ATags,
                                     const std::vector<TSmartPayBytes>& AVals,
                                     std::vector<std::string>& AResp, int ATimeoutMs) {
    TSmartPayTlvs tlvs;
    for (size_t i = 0; i < ATags.size(); ++i)
        tlvs.push_back({ATags[i], i < AVals.size() ? AVals[i] : TSmartPayBytes{}});
    return RunCommand(tlvs, AResp, ATimeoutMs);
}

// --- the exchange ------------------------------------------------------------

bool TSmartPayAdapter::RunCommand(const TSmartPayTlvs& ATlvs, std::vector<std::string>& AResp,
                                  int ATimeoutMs) {
    AResp.clear();
    const bool ok = ExecuteCommand(ATlvs, AResp, ATimeoutMs);
    // Stamped after success and failure alike, since the terminal may need its pause in both
    // cases. ExecuteCommand measures the idle time from here.
    if (SmartPayIsFinancial(ATlvs)) FLastIoTick = Clock::now();
    if (!ok) AResp.clear();
    return ok;
}

TSmartPayBytes TSmartPayAdapter::BuildPacket(const TSmartPayTlvs& ATlvs) {
    TSmartPayBytes packet = SmartPayRequestPacket(ATlvs);
    // The six bytes left out are STX, two of length, ETX and two of CRC, so a packet of 40 bytes
    // logs a length of 34. The CRC is read back from the last two bytes, high byte first, for the
    // log alone.
    const size_t len = packet.size() - 6;
    const std::uint16_t crc =
        static_cast<std::uint16_t>((packet[packet.size() - 2] << 8) | packet.back());
    Log(fmt::format("TX TLV ({} tag-uri): {}", ATlvs.size(), SmartPayTlvLogText(ATlvs)));
    Log(fmt::format("TX pkt {} bytes: STX LEN={} TLV+ETX CRC=${:04X} | hex: {}", packet.size(), len,
                    crc, HexUpperTrailing(packet)));
    return packet;
}

// Unlike Disconnect, this does not wait for the command thread: it can run on that very thread,
// which would then wait for itself. No EOT is sent, as the port has just failed.
void TSmartPayAdapter::DropConnection() {
    FLink.ClosePort();
    FConnected = false;
}

bool TSmartPayAdapter::ExecuteCommand(const TSmartPayTlvs& ATlvs, std::vector<std::string>& AResp,
                                      int ATimeoutMs) {
    FLink.ResetCommandState();
    FLastCmdSent = false;
    const bool financial = SmartPayIsFinancial(ATlvs);

    // The nested GET_INFO passes through this same method. Its failure or exception is only
    // logged, so a terminal that does not answer it can still take the payment.
    if (financial && FLink.ClaimInfoTurn()) {
        Log("Prima comanda financiara pe aceasta conexiune - citim mai intai informatiile "
            "terminalului (GET_INFO), ca sa avem MID/TID pe bon si ca sesiunea sa fie deschisa "
            "curat.");
        try {
            TTerminalInfo info;
            if (ReadTerminalInfo(info))
                Log(fmt::format("GET_INFO OK: TID={} MID={}", info.TerminalID, info.MerchantID));
            else
                Log("GET_INFO nu a reusit (" + GetLastError() + ") - continuam oricum cu " +
                    "comanda financiara, ca pana acum.");
        } catch (const std::exception& e) {
            Log(std::string("GET_INFO a aruncat o eroare: ") + e.what() +
                " - continuam oricum cu comanda financiara.");
        }
        // The nested exchange has left its own state in the link, which must not leak into the
        // financial command.
        FLink.ResetCommandState();
    }

    // Assigned after the nested GET_INFO, whose own pass through this line stored a value for that
    // command.
    FLastCmdFinancial = financial;
    if (financial && FLastIoTick) {
        const std::int64_t idle = TimeoutMs("smartpay.idle", 3000);
        const std::int64_t since = ElapsedMs(*FLastIoTick);
        // With an idle time of 3000 ms and the last financial command ended 1200 ms ago, the
        // thread sleeps 1800 ms. The steady clock keeps a change of the system time from
        // stretching or skipping the pause.
        if (since < idle) {
            Log(
                fmt::format("Asteptam {} ms ca terminalul sa se elibereze dupa interactiunea "
                            "anterioara",
                            idle - since));
            std::this_thread::sleep_for(std::chrono::milliseconds(idle - since));
        }
    }

    const int drainByte = TimeoutMs("smartpay.drain.byte", 60);
    // Bytes left from an earlier exchange would otherwise be read as the answer to ENQ.
    FLink.DrainInput(drainByte);

    // ENQ handshake: the terminal may never answer it; the command goes anyway.
    const int enqWait = TimeoutMs("smartpay.enq.reply", 500);
    bool acked = false;
    // The log texts below spell out the 6, so they have to change together with kEnqTries. With a
    // wait of 500 ms, a silent terminal costs about 3 seconds here.
    for (int attempt = 1; attempt <= kEnqTries && !acked; ++attempt) {
        if (!FLink.WriteByte(kSpENQ)) {
            SetLastError(
                "Portul serial nu mai raspunde la scriere (terminal oprit, cablu scos sau adaptor "
                "USB-serial deconectat). Verificati terminalul si reincercati.");
            Log("ENQ: scriere pe port esuata - marcam deconectarea pentru o reconectare curata la "
                "urmatoarea incercare");
            DropConnection();
            return false;
        }
        std::uint8_t b = 0;
        if (FLink.ReadByteWithRecovery(b, enqWait)) {
            if (b == kSpACK) {
                acked = true;
            } else {
                Log(fmt::format("ENQ {}/6: byte neasteptat ${:02X} - golim canalul si reincercam",
                                attempt, b));
                FLink.DrainInput(drainByte);
            }
        } else {
            Log(fmt::format("ENQ {}/6: niciun raspuns in {}ms", attempt, enqWait));
        }
    }
    if (!acked)
        Log("ENQ: fara ACK dupa 6 incercari - normal pe acest terminal, trimitem comanda (canalul "
            "e golit, pauza de linistire aplicata)");

    const TSmartPayBytes packet = BuildPacket(ATlvs);
    int err = 0;
    if (!FLink.WriteAll(packet, err)) {
        Log(fmt::format("Scriere comanda ESUATA: eroare Windows {}. {}", err,
                        FLink.DescribePortState()));
        SetLastError(fmt::format("Eroare scriere port serial (eroare Windows {})", err));
        // The connection is given up only when the error means that the port is gone; after other
        // write errors the port stays open for the next command.
        if (TSmartPayLink::IsPortGoneError(err)) DropConnection();
        return false;
    }

    FLink.ForgetFirstByte();
    // Set as soon as the write succeeds, before waiting for an answer: from here on the terminal
    // may hold the packet even if it stays silent. RunTransaction uses the flag to choose the
    // result when no answer comes.
    FLastCmdSent = true;
    std::uint8_t b = 0;
    if (FLink.ReadByteWithRecovery(b, TimeoutMs("smartpay.ack", 1000))) {
        if (b == kSpNAK) {
            // The terminal threw the packet away: nothing was started.
            FLastCmdSent = false;
            SetLastError("Terminal NAK la comanda");
            return false;
        }
        if (b == kSpACK) {
            Log("Pas 4: comanda confirmata de terminal (ACK)");
        } else {
            Log(fmt::format("Pas 4: terminal a trimis ${:02X} direct (nu ACK)", b));
            // A byte that is neither ACK nor NAK may already be the first of the reply, so it is
            // handed back for ReceivePacket rather than lost.
            FLink.KeepFirstByte(b);
        }
    } else {
        Log("Pas 4: niciun ACK la comanda in 1000 ms - continuam sa ascultam raspunsul (normal pe "
            "acest terminal). " +
            FLink.DescribePortState());
    }

    const auto started = Clock::now();
    const bool ok = FLink.ReceivePacket(AResp, ATimeoutMs);
    if (ok) {
        Log(fmt::format("Raspuns complet primit dupa {} ms", ElapsedMs(started)));
        return true;
    }
    Log(fmt::format("Fara raspuns valid dupa {} ms de asteptare. {}", ElapsedMs(started),
                    FLink.DescribePortState()));
    Log("Execute: raspuns invalid/absent - golim canalul si inchidem sesiunea (" + GetLastError() +
        ")");
    if (FLink.PortDead()) {
        Log("Portul serial a picat in timpul acestei comenzi - marcam deconectarea pentru o "
            "reconectare curata la urmatoarea incercare. " +
            FLink.DescribePortState());
        DropConnection();
    } else {
        // The remains of the bad reply are drained before EOT closes the session, so that the next
        // command starts on an empty line.
        FLink.DrainInput(TimeoutMs("smartpay.drain.byte.after", 150));
        FLink.SendEot();
    }
    // Appended to the receive error only for packets that were written and not refused with NAK:
    // the customer may have been charged although no reply was understood.
    if (financial)
        SetLastError(GetLastError() + " ATENTIE: comanda a fost trimisa terminalului, deci " +
                     "verificati PE " +
                     "TERMINAL daca tranzactia a fost acceptata inainte de a relua plata.");
    return false;
}

// --- the command thread's transaction -----------------------------------------

std::int64_t TSmartPayAdapter::LongestWaitMs() const {
    constexpr int kReplyBytes = 5;  // length, ETX and CRC after the reply's STX
    const std::int64_t handshake =
        static_cast<std::int64_t>(kEnqTries) * TimeoutMs("smartpay.enq.reply", 500) +
        TimeoutMs("smartpay.ack", 1000);
    const std::int64_t bytes = static_cast<std::int64_t>(kReplyBytes) * TSmartPayLink::ByteWaitMs();
    return handshake + InfoWaitMs() + bytes + TimeoutMs("smartpay.idle", 3000) + handshake +
           ReplyWaitMs() + bytes;
}

// ASTAN changes its meaning with ACmd: the cashback digits for a sale, the number of the
// transaction to cancel for a void, and nothing for a settlement. AUID is sent with a sale alone.
TPayResult TSmartPayAdapter::RunTransaction(std::uint8_t ACmd, std::int64_t AAmount,
                                            const std::string& ASTAN, const std::string& AUID) {
    const std::string numeric = CurrencyCodeOrDefault(FConfig.CurrencyCode);
    const std::string alpha = SmartPayCurrencyAlpha(numeric);
    const std::string amountField = SmartPayAmountField(AAmount);
    TSmartPayTlvs tlvs;
    if (ACmd == spSale) {
        // The cashback tag is sent even without cashback, as twelve zeros.
        const std::string cashback = ASTAN.empty() ? std::string(12, '0') : ASTAN;
        tlvs = {SmartPayTlvByte(0xA000, spSale), SmartPayTlv(0xA001, amountField),
                SmartPayTlv(0xA002, alpha),      SmartPayTlv(0xA003, numeric),
                SmartPayTlv(0xA008, AUID),       SmartPayTlv(0xA007, cashback)};
        Log(
            fmt::format("TX SALE suma={} (A001=\"{}\") valuta A002=\"{}\" A003=\"{}\" (configurat: "
                        "\"{}\") UID A008=\"{}\" ({} caractere)",
                        LogAmount(AAmount), amountField, alpha, numeric, FConfig.CurrencyCode, AUID,
                        AUID.size()));
    } else if (ACmd == spSettlement) {
        tlvs = {SmartPayTlvByte(0xA000, spSettlement), SmartPayTlv(0xA002, alpha),
                SmartPayTlv(0xA003, numeric)};
        Log(fmt::format("TX SETTLEMENT valuta A002=\"{}\" A003=\"{}\" (configurat: \"{}\")", alpha,
                        numeric, FConfig.CurrencyCode));
    } else {
        const std::string stan = SmartPayVoidStan(ASTAN);
        tlvs = {SmartPayTlvByte(0xA000, spVoid), SmartPayTlv(0xA006, stan),
                SmartPayTlv(0xA001, amountField)};
        Log(fmt::format("TX VOID STAN A006=\"{}\" (primit: \"{}\") suma={} (A001=\"{}\")", stan,
                        ASTAN, LogAmount(AAmount), amountField));
    }

    std::vector<std::uint16_t> tags;
    std::vector<TSmartPayBytes> vals;
    for (const auto& t : tlvs) {
        tags.push_back(t.Tag);
        vals.push_back(t.Value);
    }
    std::vector<std::string> lines;
    TPayResult res;
    if (!ExecutePublic(tags, vals, lines, ReplyWaitMs())) {
        std::string text = GetLastError();
        if (text.empty())
            text = "Comunicatia cu terminalul de card a esuat, fara raspuns interpretabil.";
        // A packet the terminal may hold leaves the card's fate unknown; one
        // that never went out (or was refused) reached nothing.
        return NoAnswerResult(FLastCmdSent, text);
    }

    std::string statusText = SmartPayTagValue(lines, "A100");
    // Trimmed, blanks read as zeros, hex; absent or not a number: 1.
    while (!statusText.empty() && statusText.front() == ' ') statusText.erase(0, 1);
    while (!statusText.empty() && statusText.back() == ' ') statusText.pop_back();
    for (char& c : statusText)
        if (c == ' ') c = '0';
    // The default is 1 and not 0, so a reply with a missing or unreadable A100 cannot pass as
    // approved. The length and digit checks keep stoul from throwing; "09" gives 9.
    int status = 1;
    if (!statusText.empty() && statusText.size() <= 8 &&
        statusText.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        status = static_cast<int>(std::stoul(statusText, nullptr, 16) & 0xFF);
    const std::string code = SmartPayTagValue(lines, "A107");
    Log(fmt::format("RX A100=${:02X} ({}) A107={}", status, SmartPayStatusText(status), code));
    Log("RX all tags: " + JoinLinesCrLf(lines));

    // Approval needs both a zero status and one of these codes. Sales, voids and settlements are
    // judged alike, so a settlement answered without A107 also counts as declined.
    if (status == 0 && (code == "00" || code == "Y1" || code == "Y3")) {
        res.Result = kPayApproved;
        res.ErrorCode = 0;
    } else {
        res.Result = kPayDeclined;
        res.ErrorCode = -6;
        if (status == 9) {
            res.DeclineCode = "A100=09";
            res.DeclineReason = "Anulat de utilizator (pe terminal)";
        } else {
            res.DeclineCode = fmt::format("A100=${:02X} A107={}", status, code);
            // The terminal's own text in A108 comes first. Without it the message depends on
            // whether the status means a rejected command, then on whether A107 holds a code.
            res.DeclineReason = SmartPayTagValue(lines, "A108");
            if (res.DeclineReason.empty()) {
                if (SmartPayCommandRejected(status))
                    res.DeclineReason = fmt::format(
                        "Terminalul NU a acceptat comanda: {} (A100=${:02X}). Tranzactia nu a "
                        "pornit, niciun card nu a fost citit si nu s-a incasat nimic. Reincercati; "
                        "daca se repeta la fiecare incercare, este o problema de configurare, nu "
                        "de card.",
                        SmartPayStatusText(status), status);
                else if (!code.empty())
                    res.DeclineReason = fmt::format("Refuzat, stare A100=${:02X} ({}), cod A107={}",
                                                    status, SmartPayStatusText(status), code);
                else
                    res.DeclineReason = fmt::format(
                        "Terminalul a refuzat comanda: {} (A100=${:02X}), fara cod de raspuns si "
                        "fara mesaj de la banca. Tranzactia NU a pornit pe terminal (niciun card "
                        "nu a fost citit). Verificati ecranul terminalului si reincercati.",
                        SmartPayStatusText(status), status);
            }
        }
        SetLastError(res.DeclineReason);
    }

    const std::string stan = SmartPayTagValue(lines, "A109");
    res.RRN = SmartPayTagValue(lines, "A10A");
    res.AuthID = SmartPayTagValue(lines, "A10B");
    res.STAN = stan;
    Log("STAN din A109: \"" + stan + "\"");
    // VoidLastTransaction cuts the STAN out of this text. Without a STAN the fixed name has no
    // such prefix, and the void falls back to AuthID.
    res.ProviderRef = stan.empty() ? "SmartPay-ECR" : "STAN=" + stan;
    if (res.AuthID.empty()) res.AuthID = stan;
    res.MaskedPAN = SmartPayTagValue(lines, "A10C");
    res.Cardholder = SmartPayTagValue(lines, "A10D");
    res.Amount = AAmount;
    bool hasAmount = false;
    // Presence is looked up in the lines themselves, to tell a missing tag from an unusable one.
    // Without A106 the requested amount stands; a value that does not parse gives 0, which
    // VoidLastTransaction then refuses. "000000012550" gives 12550.
    for (const auto& l : lines)
        if (l.rfind("A106=", 0) == 0) hasAmount = true;
    if (hasAmount) {
        try {
            res.Amount = std::stoll(SmartPayTagValue(lines, "A106"));
        } catch (...) {
            res.Amount = 0;
        }
    }
    // These come from the cache that GET_INFO fills, not from this reply, and are empty if no
    // GET_INFO has supplied them yet.
    res.MerchantID = CachedMID();
    res.TerminalID = CachedTID();
    res.BatchNumber = SmartPayTagValue(lines, "A10F");
    res.RawResponse = JoinLinesCrLf(lines);
    return res;
}

}  // namespace kv
