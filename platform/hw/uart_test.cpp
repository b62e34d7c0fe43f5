// Device tests of the UART: only its ports, its IRQ line, the line's far end and the device
// clock. Each concern is one table of scripts (see testing/uart_rig.h).
#include "platform/hw/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hw/testing/uart_rig.h"

namespace {

using namespace uart;
using namespace step;
using Start = PcHardware::UartStart;

// One 8N1 character at 115200 bps, ten bits or about 86.8 microseconds. The waits in the scripts
// are counted in this unit, even where a test programs a slower speed.
constexpr std::int64_t kChar = UartRig::kCharNanos;
// Without OUT2 the chip's interrupt stays off the IRQ line, so a script that sets only these lines
// can check IIR but not a raised Irq.
constexpr std::uint8_t kMcrLines = kMcrDtr | kMcrRts;
// OUT2 opens the gate to the IRQ line. Scripts that expect Irq(true) or count Edges need it set,
// here or beside kMcrLoop.
constexpr std::uint8_t kMcrOn = kMcrDtr | kMcrRts | kMcrOut2;
// Bit 0 switches the FIFO on and bits 7-6 choose the receive trigger: 11 in C1h gives 14 bytes, 00
// in 01h gives 1. An IIR read of C1h looks the same but means something else: FIFO bits set,
// nothing pending.
constexpr std::uint8_t kFifo14 = 0xC1, kFifo1 = 0x01;

// ADD_FAILURE does not end the test, so a script that fails does not keep the later ones in the
// table from running. It records this line as the place of the failure, so the failure's text has
// to tell which script and step it came from.
void RunAll(const std::vector<UartScript>& scripts) {
  for (const auto& script : scripts)
    for (const auto& failure : RunUartScript(script)) ADD_FAILURE() << failure;
}

// Each source has its own way to clear, and the repeated IIR reads prove it. Line status (06h)
// shows twice and ends with the LSR read, received data (04h) ends with the RBR read, THRE (02h)
// is gone after the one IIR read that shows it, and modem status (00h) stays until MSR is read. In
// the time-out script one byte is below the trigger of 14, so THRE shows first (C2h). Four
// character times later CCh outranks it.
TEST(UartIir, RanksThePendingSourcesAndEachClearsAsItsOwnReadSays) {
  RunAll({
      {"nothing pending",
       {R(kIir, kIirNone), W(kIer, kIerBits & ~kIerTransmit), R(kIir, kIirNone)}},
      {"all four, highest first",
       {// Loopback: OUT2 off takes DCD away (a modem-status delta); two bytes overrun RBR.
        W(kMcr, kMcrLoop | kMcrLines), W(kIer, kIerBits), W(kThr, 'A'), W(kThr, 'B'),
        R(kIir, kIirLineStatus), R(kIir, kIirLineStatus), R(kLsr, kLsrOverrun, kLsrOverrun),
        R(kIir, kIirReceived), R(kRbr, 'B'), R(kIir, kIirTransmit), R(kIir, kIirModemStatus),
        R(kIir, kIirModemStatus), R(kMsr), R(kIir, kIirNone)}},
      {"bits 5-4 read 0 and bits 7-6 follow the FIFO",
       {W(kIer, kIerTransmit), R(kIir, 0x02), W(kFcr, kFifo1), W(kIer, kIerTransmit), R(kIir, 0xC2),
        W(kFcr, 0), W(kIer, kIerTransmit), R(kIir, 0x02)}},
      {"a time-out ranks with received data, in FIFO mode only",
       {W(kFcr, kFifo14), W(kIer, kIerReceived | kIerTransmit), Type("x"), R(kIir, 0xC2),
        Wait(4 * kChar), R(kIir, 0xCC), R(kIir, 0xCC), R(kRbr, 'x'), R(kIir, 0xC1)}},
  });
}

// Scripts that name no chip expect the 16550A's C0h in IIR; this table gives the other chips'
// answers to the same FCR write.
TEST(UartIir, FifoBitsByChip) {
  struct Case {
    UartType type;
    std::uint8_t fifoOn;  // IIR bits 7-6 after FCR bit 0 was set
  };
  const Case cases[] = {{UartType::k8250B, 0x00},
                        {UartType::k16450, 0x00},
                        {UartType::k16550, kIirFifoBroken},
                        {UartType::k16550A, kIirFifoOn}};
  for (const auto& c : cases) {
    // With nothing pending, IIR reads the chip's FIFO bits plus 01h: 01h on the 8250B and 16450,
    // 81h on the 16550, C1h on the 16550A. FCR 0 brings each back to 01h.
    RunAll({{"FIFO bits",
             {R(kIir, kIirNone), W(kFcr, kFifo14), R(kIir, c.fifoOn | kIirNone), W(kFcr, 0),
              R(kIir, kIirNone)},
             c.type}});
  }
}

// The first MSR read clears deltas left by the start, so the delta checked later can come only
// from Carrier(false). MSR then reads 38h (CTS 10h, DSR 20h, delta DCD 08h), and 30h on the next
// read. A delta is remembered while IER bit 3 is off: the third script enables the bit afterwards
// and the IRQ rises at once.
TEST(UartModemStatus, TheCallerHangingUpDropsDcdWithItsDeltaAndAnInterruptWhereEnabled) {
  RunAll({
      {"modem-status interrupt enabled",
       {W(kMcr, kMcrOn), W(kIer, kIerModemStatus), R(kMsr), Irq(false), Carrier(false), Irq(true),
        Edges(1), R(kIir, kIirModemStatus), R(kMsr, kMsrCts | kMsrDsr | kMsrDeltaDcd), Irq(false),
        R(kIir, kIirNone), R(kMsr, kMsrCts | kMsrDsr)}},
      {"not enabled: only MSR tells",
       {W(kMcr, kMcrOn), W(kIer, kIerReceived), R(kMsr), Carrier(false), Irq(false), Edges(0),
        R(kIir, kIirNone), R(kMsr, kMsrCts | kMsrDsr | kMsrDeltaDcd)}},
      {"enabling it later raises the delta still pending",
       {W(kMcr, kMcrOn), R(kMsr), Carrier(false), Irq(false), W(kIer, kIerModemStatus), Irq(true),
        R(kIir, kIirModemStatus)}},
  });
}

// R takes a register, the value expected and a mask of the bits compared; without a mask the whole
// byte counts. So the overrun reads LSR as 63h (OE 02h, DR 01h, THRE 20h, TEMT 40h), then 61h once
// OE is cleared, then 60h once RBR is empty. The RI script masks with 4Fh to look at RI and the
// four deltas alone: RI rising gives 40h with no delta, RI falling gives 04h.
TEST(UartReadClear, LsrAndMsr) {
  RunAll({
      {"LSR read clears OE, DR stays until RBR is read",
       {W(kMcr, kMcrLoop), W(kThr, 1), W(kThr, 2),
        R(kLsr, kLsrOverrun | kLsrDataReady | kLsrThre | kLsrTemt), R(kLsr, 0x61), R(kRbr, 2),
        R(kLsr, 0x60)}},
      {"LSR read clears BI and FE of a break",
       {W(kMcr, kMcrLoop), W(kLcr, 0x03 | kLcrBreak), Wait(kChar),
        R(kLsr, kLsrBreak | kLsrFraming | kLsrDataReady, 0x1F), R(kLsr, kLsrDataReady, 0x1F),
        R(kRbr, 0x00)}},
      {"MSR deltas are set on a change and cleared by the read",
       {R(kMsr, kMsrCts | kMsrDsr | kMsrDcd), Carrier(false),
        R(kMsr, kMsrCts | kMsrDsr | kMsrDeltaDcd), R(kMsr, kMsrCts | kMsrDsr), Cts(false),
        Dsr(false), R(kMsr, kMsrDeltaCts | kMsrDeltaDsr), R(kMsr, 0x00), Carrier(true),
        R(kMsr, kMsrDcd | kMsrDeltaDcd)}},
      {"the RI delta is its trailing edge",
       {R(kMsr), Ri(true), R(kMsr, kMsrRi, 0x4F), Ri(false), R(kMsr, kMsrTrailingRi, 0x4F),
        R(kMsr, 0x00, 0x4F)}},
      {"reading MSR ends the modem-status interrupt",
       {W(kMcr, kMcrOn), W(kIer, kIerModemStatus), Irq(false), Carrier(false),
        R(kIir, kIirModemStatus), Irq(true), R(kMsr), R(kIir, kIirNone), Irq(false)}},
      {"reading LSR ends the line-status interrupt",
       {W(kMcr, kMcrLoop | kMcrOut2), W(kIer, kIerLineStatus), W(kThr, 1), W(kThr, 2),
        R(kIir, kIirLineStatus), Irq(true), R(kLsr), R(kIir, kIirNone), Irq(false)}},
  });
}

// Edges counts from the start of a script, so Edges(1) after 100 idle character times proves that
// no second interrupt came. In the held-line script 'a' moves on to the shift register, which
// leaves THR empty: THRE is set and TEMT clear. 'b' then has to stay in THR and both bits are
// clear. Letting the line go sends both bytes and raises THRE again.
TEST(UartThre, RaisedAgainByIerAndNeverStorms) {
  RunAll({
      {"IER 00h to 0Fh raises THRE; an IIR read that shows it clears it for good",
       {W(kMcr, kMcrOn), W(kIer, 0), Irq(false), W(kIer, kIerBits), Irq(true), Edges(1),
        R(kIir, kIirTransmit), Irq(false), R(kIir, kIirNone), Wait(100 * kChar), R(kIir, kIirNone),
        Edges(1)}},
      {"every IER write with bit 1 set raises THRE again while THR is empty",
       {W(kMcr, kMcrOn), W(kIer, kIerTransmit), R(kIir, kIirTransmit), R(kIir, kIirNone),
        W(kIer, kIerTransmit), R(kIir, kIirTransmit), W(kIer, 0), W(kIer, kIerBits),
        R(kIir, kIirTransmit), Edges(3)}},
      {"a byte written and sent raises THRE once",
       {W(kMcr, kMcrOn), W(kIer, kIerTransmit), R(kIir, kIirTransmit), W(kThr, 'a'), Sent("a"),
        R(kIir, kIirTransmit), R(kIir, kIirNone), Edges(2)}},
      {"a line holding back keeps THRE clear after what the shift register took",
       {W(kMcr, kMcrOn), W(kIer, kIerTransmit), R(kIir, kIirTransmit), Hold(true), W(kThr, 'a'),
        R(kLsr, kLsrThre, kLsrThre | kLsrTemt), R(kIir, kIirTransmit), W(kThr, 'b'),
        R(kLsr, 0x00, kLsrThre | kLsrTemt), R(kIir, kIirNone), Irq(false), Sent(""), Hold(false),
        Sent("ab"), R(kLsr, kLsrThre | kLsrTemt, kLsrThre | kLsrTemt), R(kIir, kIirTransmit)}},
      {"with the FIFO on THRE means all 16 bytes have gone, and 16 after one THRE all go",
       {W(kFcr, kFifo1),
        W(kIer, kIerTransmit),
        R(kIir, 0xC2),
        Hold(true),
        W(kThr, '0'),
        W(kThr, '1'),
        W(kThr, '2'),
        W(kThr, '3'),
        W(kThr, '4'),
        W(kThr, '5'),
        W(kThr, '6'),
        W(kThr, '7'),
        W(kThr, '8'),
        W(kThr, '9'),
        W(kThr, 'a'),
        W(kThr, 'b'),
        W(kThr, 'c'),
        W(kThr, 'd'),
        W(kThr, 'e'),
        W(kThr, 'f'),
        R(kLsr, 0x00, kLsrThre),
        R(kIir, 0xC1),
        Hold(false),
        Sent("0123456789abcdef"),
        R(kLsr, kLsrThre | kLsrTemt, 0x60),
        R(kIir, 0xC2)}},
  });
}

// Each trigger is tested from both sides: one byte short gives no interrupt, the next byte raises
// it, and a single RBR read takes the count below the level and drops the IRQ line.
TEST(UartFifo, ReceiveTriggerLevels) {
  struct Case {
    std::uint8_t fcr;
    int level;
  };
  const Case cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const auto& c : cases) {
    // One byte fewer than the trigger: three for level 4, and an empty string for level 1, where
    // the "y" alone must raise the interrupt.
    const std::string below(static_cast<std::size_t>(c.level - 1), 'x');
    RunAll(
        {{"trigger",
          {W(kMcr, kMcrOn), W(kFcr, c.fcr), W(kIer, kIerReceived), Type(below), R(kIir, 0xC1),
           Irq(false), Type("y"), R(kIir, 0xC4), Irq(true), R(kRbr), R(kIir, 0xC1), Irq(false)}}});
  }
}

TEST(UartFifo, CharacterTimeOut) {
  RunAll({
      {"four character times after the last byte in",
       {W(kMcr, kMcrOn), W(kFcr, kFifo14), W(kIer, kIerReceived), Type("ab"),
        Wait(4 * kChar - kChar / 4), R(kIir, 0xC1), Wait(kChar / 2), R(kIir, 0xCC), Irq(true),
        R(kRbr, 'a'), R(kIir, 0xC1), Irq(false), Wait(4 * kChar - kChar / 4), R(kIir, 0xC1),
        Wait(kChar / 2), R(kIir, 0xCC), R(kRbr, 'b'), Wait(10 * kChar), R(kIir, 0xC1)}},
      {"the count restarts with each byte received",
       {W(kFcr, kFifo14), W(kIer, kIerReceived), Type("a"), Wait(3 * kChar), Type("b"),
        Wait(3 * kChar), R(kIir, 0xC1), Wait(kChar + kChar / 4), R(kIir, 0xCC)}},
      {"only with IER bit 0, and only in FIFO mode",
       {W(kFcr, kFifo14), Type("a"), Wait(8 * kChar), R(kIir, 0xC1), W(kIer, kIerReceived),
        R(kIir, 0xCC), W(kFcr, 0), Type("b"), Wait(8 * kChar), R(kIir, kIirReceived)}},
      {"the character time comes from the divisor and the format",
       {// 7E2 at 57600 bps: 11 bits of two units each, twice the 8N1 time at 115200.
        W(kLcr, 0x80), W(kDll, 2), W(kDlm, 0), W(kLcr, 0x1E), W(kFcr, kFifo14),
        W(kIer, kIerReceived), Type("a"), Wait(4 * 2 * kChar * 11 / 10 - kChar / 4), R(kIir, 0xC1),
        Wait(kChar / 2), R(kIir, 0xCC)}},
      {"FCR bit 1 empties the receive FIFO, DR and the time-out",
       {W(kFcr, kFifo14), W(kIer, kIerReceived), Type("abc"), Wait(8 * kChar), R(kIir, 0xCC),
        W(kFcr, kFifo14 | kFcrClearReceive), R(kIir, 0xC1), R(kLsr, 0x00, kLsrDataReady)}},
      {"FCR bit 2 empties the transmit FIFO: THRE set and pending",
       {W(kFcr, kFifo1), W(kIer, kIerTransmit), R(kIir, 0xC2), Hold(true), W(kThr, 1), W(kThr, 2),
        W(kThr, 3), R(kLsr, 0x00, kLsrThre), R(kIir, 0xC1), W(kFcr, kFifo1 | kFcrClearTransmit),
        R(kLsr, kLsrThre, kLsrThre), R(kIir, 0xC2)}},
      {"switching the FIFO on or off empties both FIFOs",
       {W(kFcr, kFifo14), Type("abc"), R(kLsr, kLsrDataReady, kLsrDataReady), W(kFcr, 0),
        R(kLsr, 0x00, kLsrDataReady), Type("d"), W(kFcr, kFifo14), R(kLsr, 0x00, kLsrDataReady),
        Type("e"), R(kRbr, 'e')}},
  });
}

// Input typed during loopback is not lost: 'z' stays on the line and is read once loopback ends.
// Entering loopback with the outputs off drops the CTS, DSR and DCD the line had given, hence
// three deltas at once. Going from RTS to DTR then changes two inputs and reads 23h: DSR 20h with
// the CTS and DSR deltas. OUT1 going on raises RI without a delta; only its fall sets 04h.
TEST(UartLoopback, TransmitterFeedsReceiverAndModemOutputsFeedInputs) {
  RunAll({
      {"bytes go round, the line sees none and gives none",
       {W(kMcr, kMcrLoop), Type("z"), R(kLsr, 0x00, kLsrDataReady), W(kThr, 'q'),
        R(kLsr, kLsrDataReady, kLsrDataReady), R(kRbr, 'q'), Sent(""), W(kMcr, kMcrLines),
        R(kRbr, 'z')}},
      {"CTS follows RTS, DSR DTR, RI OUT1, DCD OUT2, with deltas",
       {W(kMcr, kMcrLoop), R(kMsr, kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd),
        W(kMcr, kMcrLoop | kMcrRts), R(kMsr, kMsrCts | kMsrDeltaCts), W(kMcr, kMcrLoop | kMcrDtr),
        R(kMsr, kMsrDsr | kMsrDeltaCts | kMsrDeltaDsr), W(kMcr, kMcrLoop | kMcrOut1),
        R(kMsr, kMsrRi | kMsrDeltaDsr), W(kMcr, kMcrLoop), R(kMsr, kMsrTrailingRi),
        W(kMcr, kMcrLoop | kMcrOut2), R(kMsr, kMsrDcd | kMsrDeltaDcd)}},
      {"a change in loopback raises a modem-status interrupt",
       {W(kMcr, kMcrLoop | kMcrOut2), R(kMsr), W(kIer, kIerModemStatus), R(kIir, kIirNone),
        W(kMcr, kMcrLoop | kMcrOut2 | kMcrRts), R(kIir, kIirModemStatus), Irq(true)}},
  });
}

// Loopback with the DTR and RTS bits clear must not look like a hang-up to the far end.
TEST(UartLoopback, TheLineKeepsItsOutputs) {
  UartRig rig;
  ASSERT_TRUE(rig.line.Dtr());
  rig.Out(kMcr, kMcrLoop);
  rig.hw.Deliver();
  EXPECT_TRUE(rig.line.Dtr());
  EXPECT_TRUE(rig.line.Rts());
  // The same clear DTR and RTS bits outside loopback do reach the line, so the difference lies in
  // the loopback bit alone.
  rig.Out(kMcr, 0);
  rig.hw.Deliver();
  EXPECT_FALSE(rig.line.Dtr());
  EXPECT_FALSE(rig.line.Rts());
}

// The two modes lose different bytes. Without the FIFO the older 'a' is overwritten and 'b' is
// read; with it 'a' to 'p' fill the 16 places and the newcomer 'q' is dropped. LSR reads 63h in
// both cases, and data still waiting keeps DR set after that read has cleared OE.
TEST(UartOverrun, SetsOeAndRaisesLineStatus) {
  RunAll({
      {"without the FIFO the new byte overwrites RBR",
       {W(kMcr, kMcrLoop | kMcrOut2), W(kIer, kIerLineStatus | kIerReceived), W(kThr, 'a'),
        R(kIir, kIirReceived), W(kThr, 'b'), R(kIir, kIirLineStatus), Irq(true), R(kLsr, 0x63),
        R(kIir, kIirReceived), R(kRbr, 'b'), R(kLsr, 0x60)}},
      {"with the FIFO the byte that finds it full is dropped",
       {W(kMcr, kMcrLoop | kMcrOut2),
        W(kFcr, kFifo14),
        W(kIer, kIerLineStatus),
        W(kThr, 'a'),
        W(kThr, 'b'),
        W(kThr, 'c'),
        W(kThr, 'd'),
        W(kThr, 'e'),
        W(kThr, 'f'),
        W(kThr, 'g'),
        W(kThr, 'h'),
        W(kThr, 'i'),
        W(kThr, 'j'),
        W(kThr, 'k'),
        W(kThr, 'l'),
        W(kThr, 'm'),
        W(kThr, 'n'),
        W(kThr, 'o'),
        W(kThr, 'p'),
        R(kIir, 0xC1),
        W(kThr, 'q'),
        R(kIir, 0xC6),
        R(kLsr, 0x63),
        R(kRbr, 'a'),
        R(kRbr, 'b'),
        R(kRbr, 'c'),
        R(kRbr, 'd'),
        R(kRbr, 'e'),
        R(kRbr, 'f'),
        R(kRbr, 'g'),
        R(kRbr, 'h'),
        R(kRbr, 'i'),
        R(kRbr, 'j'),
        R(kRbr, 'k'),
        R(kRbr, 'l'),
        R(kRbr, 'm'),
        R(kRbr, 'n'),
        R(kRbr, 'o'),
        R(kRbr, 'p'),
        R(kLsr, 0x60)}},
  });
}

// IER keeps its low four bits and MCR its low five, so FFh reads back as 0Fh and 1Fh. MCR is then
// written again to take the chip out of loopback, which 1Fh had switched on.
TEST(UartRegisters, ScratchIerAndMcrReadBack) {
  struct Case {
    UartType type;
    int scratch;  // what reads back after F0h was written
  };
  const Case cases[] = {{UartType::k8250B, kNoScratch},
                        {UartType::k16450, 0xF0},
                        {UartType::k16550, 0xF0},
                        {UartType::k16550A, 0xF0}};
  for (const auto& c : cases)
    RunAll({{"registers",
             {W(kScr, 0xF0), R(kScr, c.scratch), W(kIer, 0xFF), R(kIer, 0x0F), W(kIer, 0),
              W(kMcr, 0xFF), R(kMcr, 0x1F), W(kMcr, kMcrLines), R(kMcr, kMcrLines)},
             c.type}});
}

// LSR starts as 60h, transmitter empty and no data, even though IIR reports nothing: THRE is not
// pending until IER enables it. LCR 00h, unlike the 03h of a port the BBS left, means five data
// bits.
TEST(UartRegisters, PowerOnValues) {
  for (UartType type : {UartType::k8250B, UartType::k16450, UartType::k16550, UartType::k16550A})
    RunAll({{"power on",
             {R(kLsr, 0x60), R(kIir, kIirNone), R(kIer, 0x00), R(kMcr, 0x00), R(kLcr, 0x00)},
             type,
             Start::PowerOn}});
}

// On the 8250B and 16450 a port left with its FIFO on is no different from one left without it,
// since their FIFO bits stay 00.
TEST(UartRegisters, FifoBitsAfterTheChipsResetAndAsTheBbsLeftThem) {
  struct Case {
    UartType type;
    std::uint8_t fifoBits;  // IIR bits 7-6 with the FIFO on
  };
  const Case cases[] = {{UartType::k8250B, 0x00},
                        {UartType::k16450, 0x00},
                        {UartType::k16550, kIirFifoBroken},
                        {UartType::k16550A, kIirFifoOn}};
  // With the FIFO left on, the IER write makes THRE pending, so a 16550A reads C1h, then C2h, then
  // C1h again, and 01h after FCR 0. A 16550 gives the same series with 80h in place of C0h.
  for (const auto& c : cases) {
    RunAll(
        {{"after the reset FCR is clear: IIR bits 7-6 read 00 until FCR is written",
          {R(kIir, kIirNone), R(kIir, kIirNone), W(kFcr, kFifo1), R(kIir, c.fifoBits | kIirNone)},
          c.type,
          Start::PowerOn},
         {"a port left with its FIFO on reads the FIFO bits until FCR is written",
          {R(kIir, c.fifoBits | kIirNone), W(kIer, kIerTransmit),
           R(kIir, c.fifoBits | kIirTransmit), R(kIir, c.fifoBits | kIirNone), W(kFcr, 0),
           R(kIir, kIirNone)},
          c.type,
          Start::AsLeftByBbsFifoOn}});
  }
  // The 16550A's FIFO left on works at the trigger level it was left with (14).
  RunAll({{"left at trigger 14",
           {W(kMcr, kMcrOn), W(kIer, kIerReceived), Type(std::string(13, 'x')), Irq(false),
            Type("y"), Irq(true), R(kIir, kIirFifoOn | kIirReceived)},
           UartType::k16550A,
           Start::AsLeftByBbsFifoOn}});
}

// The default rig starts in the state the BBS left: DTR and RTS on, 8N1, interrupts off. The
// register values and the line's own view are both checked, because they have to agree before any
// write is made.
TEST(UartRegisters, AWiredPortComesUpAsTheBbsLeftIt) {
  UartRig rig;
  EXPECT_EQ(rig.In(kMcr), kMcrLines);
  EXPECT_EQ(rig.In(kLcr), 0x03);
  EXPECT_EQ(rig.In(kIer), 0x00);
  EXPECT_EQ(rig.In(kIir), kIirNone);
  EXPECT_TRUE(rig.line.Dtr());
  EXPECT_TRUE(rig.line.Rts());
  EXPECT_TRUE(rig.line.Applied().empty()) << "the line keeps its settings";
  // DLAB has to be set before the divisor can be read, since offsets 0 and 1 are otherwise RBR and
  // IER. The low bits stay 03h, so the format does not change.
  rig.Out(kLcr, 0x83);
  EXPECT_EQ(rig.In(kDll), 1) << "115200 bps on a line with no speed";
  EXPECT_EQ(rig.In(kDlm), 0);
}

// The speed is 115200 divided by the 16-bit divisor, in whole numbers: 17h and 04h make 0417h =
// 1047, and 115200 / 1047 gives 110. In LCR bits 1-0 are the data bits less five, bit 2 the second
// stop bit and bit 3 parity. Bits 5-4 choose its kind: 00 odd, 01 even, 10 mark, 11 space. So 2Bh
// is 8 data bits with mark parity and 3Bh the same with space.
TEST(UartLineSettings, DivisorAndLcrReachTheLineWhenDlabIsCleared) {
  struct Case {
    std::uint8_t dll, dlm, lcr;
    long speed;
    char parity;
    int dataBits, stopBits;
  };
  const Case cases[] = {
      {0x0C, 0x00, 0x03, 9600, 'N', 8, 1},   {0x30, 0x00, 0x1A, 2400, 'E', 7, 1},
      {0x01, 0x00, 0x07, 115200, 'N', 8, 2}, {0x17, 0x04, 0x2B, 110, 'M', 8, 1},
      {0x03, 0x00, 0x3B, 38400, 'S', 8, 1},  {0x06, 0x00, 0x08, 19200, 'O', 5, 1},
      {0x02, 0x00, 0x01, 57600, 'N', 6, 1},  {0x60, 0x00, 0x06, 1200, 'N', 7, 2},
  };
  for (const auto& c : cases) {
    UartRig rig;
    // DLAB comes first, or the two divisor bytes would go to THR and IER. The new format is
    // already in this write, yet the line must see nothing until DLAB is cleared, so that it gets
    // speed and format in one change.
    rig.Out(kLcr, kLcrDlab | c.lcr);
    rig.Out(kDll, c.dll);
    rig.Out(kDlm, c.dlm);
    EXPECT_TRUE(rig.line.Applied().empty()) << "nothing while DLAB is set";
    rig.Out(kLcr, c.lcr);
    // This has to be an ASSERT: back() on an empty list is undefined, so the test must stop here
    // if nothing was applied.
    ASSERT_EQ(rig.line.Applied().size(), 1u) << int(c.dll);
    const LineSettings& s = rig.line.Applied().back();
    EXPECT_EQ(s.speed, c.speed) << int(c.dll);
    EXPECT_EQ(s.parity, c.parity) << int(c.lcr);
    EXPECT_EQ(s.dataBits, c.dataBits) << int(c.lcr);
    EXPECT_EQ(s.stopBits, c.stopBits) << int(c.lcr);
    // A driver may write LCR again with the same value; this must not make the line set itself up
    // a second time.
    rig.Out(kLcr, c.lcr);
    EXPECT_EQ(rig.line.Applied().size(), 1u) << "the same settings again change nothing";
  }
}

// With no bit clock 'a' stays in the transmitter, so THRE and TEMT are both clear, and 'b' stays
// on the line without setting DR. Nothing is lost: a divisor of 1 sends the one and brings in the
// other. Only DLL is written the second time because DLM is still 0.
TEST(UartLineSettings, DivisorZeroSendsAndReceivesNothing) {
  RunAll({{"divisor 0",
           {W(kLcr, 0x83), W(kDll, 0), W(kDlm, 0), W(kLcr, 0x03), W(kThr, 'a'), Sent(""),
            R(kLsr, 0x00, kLsrThre | kLsrTemt), Type("b"), R(kLsr, 0x00, kLsrDataReady),
            W(kLcr, 0x83), W(kDll, 1), W(kLcr, 0x03), Sent("a"), Type(""), R(kRbr, 'b')}}});
}

// Order matters here: 'x' is out before the break starts and arrives, 'y' is written during it and
// is lost, 'z' is written after it has ended and arrives.
TEST(UartBreak, HeldOnTheLineForAtLeastACharacterAndLoopedBackAsBreak) {
  UartRig rig;
  rig.Out(kThr, 'x');
  rig.Out(kLcr, 0x03 | kLcrBreak);
  EXPECT_TRUE(rig.line.InBreak());
  rig.Out(kThr, 'y');  // shifted out under the break: lost
  rig.Out(kLcr, 0x03);
  EXPECT_TRUE(rig.line.InBreak()) << "a break lasts at least one character time";
  // Half a character time is still inside the least length of the break. The next wait brings the
  // total to one and a half, which is past it.
  rig.Wait(kChar / 2);
  EXPECT_TRUE(rig.line.InBreak());
  rig.Wait(kChar);
  EXPECT_FALSE(rig.line.InBreak());
  EXPECT_EQ(rig.line.Breaks(), 1);
  EXPECT_EQ(rig.line.Sent(), "x");
  rig.Out(kThr, 'z');
  EXPECT_EQ(rig.line.Sent(), "xz");

  // A break comes back as one 00h character with BI and FE: 79h is BI 10h, FE 08h, DR 01h, THRE
  // 20h and TEMT 40h. Holding it for ten more character times brings no second one; the bit has to
  // be cleared and set again.
  RunAll({{"loopback break",
           {W(kMcr, kMcrLoop), W(kLcr, 0x03 | kLcrBreak), R(kLsr, 0x79), R(kRbr, 0x00),
            Wait(10 * kChar), R(kLsr, 0x60), W(kLcr, 0x03), W(kLcr, 0x03 | kLcrBreak),
            R(kLsr, 0x79)}}});
}

// OUT2 blocks the line but does not clear the source. THRE stays pending through the gap because
// IIR has not been read, so opening the gate again gives a second rising edge. The IIR read at the
// end is what drops the line for good.
TEST(UartOut2, GatesTheIrqLine) {
  RunAll({{"OUT2",
           {W(kIer, kIerTransmit), Irq(false), W(kMcr, kMcrOn), Irq(true), Edges(1),
            W(kMcr, kMcrLines), Irq(false), W(kMcr, kMcrOn), Irq(true), Edges(2),
            R(kIir, kIirTransmit), Irq(false)}}});
}

// The failures emulators have had, each as a case.
TEST(UartKnownFailures, Scripts) {
  // An IIR read clears THRE only when THRE is what it shows; a read that shows 04h leaves it
  // waiting. In the last script the trigger is 4 and eight bytes come: one read leaves seven,
  // still above the level, so the line stays high and no new edge follows. An edge-driven
  // interrupt controller would see nothing more, and clearing and setting IER bit 0 makes the edge
  // again.
  RunAll({
      {"THRE behind received data survives the IIR read that shows the data",
       {W(kMcr, kMcrOn), W(kIer, kIerReceived | kIerTransmit), Type("a"), R(kIir, kIirReceived),
        R(kRbr, 'a'), R(kIir, kIirTransmit), R(kIir, kIirNone)}},
      {"IER 00h to 0Fh raises THRE, and no THRE follows until a byte was written and sent",
       {W(kMcr, kMcrOn), W(kIer, 0), W(kIer, kIerBits), R(kIir, kIirTransmit), R(kIir, kIirNone),
        Wait(50 * kChar), R(kIir, kIirNone), Edges(1), W(kThr, 'a'), R(kIir, kIirTransmit),
        Edges(2)}},
      {"data that came while IER was 0 raises the interrupt when IER bit 0 is set",
       {W(kMcr, kMcrOn), Type("a"), Irq(false), R(kIir, kIirNone), W(kIer, kIerReceived), Irq(true),
        R(kIir, kIirReceived)}},
      {"data left in the FIFO gives no further edge unless IER is toggled",
       {W(kMcr, kMcrOn), W(kFcr, 0x41), W(kIer, kIerReceived), Type("abcdefgh"), Edges(1),
        R(kRbr, 'a'), Irq(true), Edges(1), Wait(100 * kChar), Edges(1), W(kIer, 0), Irq(false),
        W(kIer, kIerReceived), Irq(true), Edges(2)}},
  });
}

// The rig is not paced, so each byte read makes room for the next at once. It runs without the
// FIFO and with it.
TEST(UartKnownFailures, AThousandBytesAtOnceAreTakenOnlyAsThereIsRoom) {
  for (std::uint8_t fcr : {std::uint8_t{0}, kFifo14}) {
    UartRig rig;
    rig.Out(kFcr, fcr);
    std::string sent;
    // The bytes run from '!' to 'z' and repeat every 90, so one lost, doubled or out of order
    // shows up in the comparison.
    for (int i = 0; i < 1000; ++i) sent.push_back(static_cast<char>('!' + i % 90));
    rig.Type(sent);
    // What the receiver could not hold stays with the line: 999 bytes without the FIFO, 984 with
    // it.
    EXPECT_EQ(rig.line.Unread(), 1000u - (fcr ? kFifoSize : 1));
    std::string got;
    // The count of reads is bounded so that a receiver that stops delivering fails the comparison
    // below and does not hang the test.
    for (int reads = 0; reads < 5000 && got.size() < sent.size(); ++reads) {
      const std::uint8_t lsr = rig.In(kLsr);
      ASSERT_EQ(lsr & kLsrOverrun, 0) << "after " << got.size();
      if (lsr & kLsrDataReady) got.push_back(static_cast<char>(rig.In(kRbr)));
    }
    EXPECT_EQ(got, sent) << int(fcr);
  }
}

// RTS is the receiver's way to hold the line back: bytes wait at the far end and are neither lost
// nor counted as an overrun. What the FIFO already holds can still be read. Both scripts run
// unpaced and paced; the waits between reads are there for the paced run, where the next byte
// needs its character time.
TEST(UartReceiveFlow, WhileRtsIsLowTheLineKeepsItsBytes) {
  constexpr std::uint8_t kRtsLow = kMcrDtr | kMcrOut2;
  for (bool paced : {false, true}) {
    RunAll({
        {"RTS low before the bytes come",
         {W(kMcr, kRtsLow), Type("abc"), R(kLsr, 0, kLsrDataReady), Unread(3), Takes(false),
          W(kMcr, kMcrOn), R(kLsr, kLsrDataReady, kLsrDataReady), Unread(2), R(kRbr, 'a'),
          Wait(kChar), R(kRbr, 'b'), Wait(kChar), R(kRbr, 'c'), Unread(0)},
         UartType::k16450,
         PcHardware::UartStart::AsLeftByBbs,
         paced},
        {"RTS dropped with the FIFO partly full: it keeps what it has, the line the rest",
         {W(kFcr, kFifo14), Type("ab"), Wait(kChar), W(kMcr, kRtsLow), Type("xyz"), Wait(kChar),
          Wait(kChar), R(kRbr, 'a'), R(kRbr, 'b'), R(kLsr, 0, kLsrDataReady), Unread(3),
          W(kMcr, kMcrOn), Wait(kChar), R(kRbr, 'x'), Wait(kChar), R(kRbr, 'y'), Wait(kChar),
          R(kRbr, 'z'), R(kLsr, 0, kLsrOverrun | kLsrDataReady)},
         UartType::k16550A,
         PcHardware::UartStart::AsLeftByBbs,
         paced},
    });
  }
}

// Pacing limits when a byte may enter, and the receiver's room limits it as well. Unread tells how
// many bytes are still on the line, so it shows the arrivals without reading RBR and so without
// making room.
TEST(UartReceiveFlow, PacedBytesComeOneCharacterTimeApartAndAfterAQuietLineAtOnce) {
  // At 9600 bps, 8N1: 1/960 s a character.
  constexpr std::int64_t kChar9600 = 20LL * 12 * 1'000'000'000 / (2 * 115200);
  // Divisor 12 gives 115200 / 12 = 9600 bps. The last write clears DLAB, which puts the speed into
  // effect and makes offset 0 the data register again.
  const std::vector<UartStep> to9600 = {W(kLcr, kLcrDlab | 0x03), W(kDll, 12), W(kDlm, 0),
                                        W(kLcr, 0x03)};
  // Puts the four speed writes in front of a script's own steps. The list is taken by value, so
  // the caller's steps are not changed.
  auto at9600 = [&](std::vector<UartStep> steps) {
    steps.insert(steps.begin(), to9600.begin(), to9600.end());
    return steps;
  };
  // The extra nanosecond in the first script makes up for what halving kChar may round away. At
  // 9600 bps a character takes 1,041,666 ns: one kChar short of that 'b' is still unread, and one
  // more kChar brings it in. In the late-pump script 20 bytes are typed: the first enters at once
  // (19 left), five more follow in five character times (14 left), and after a second the FIFO is
  // full at 16 with 4 left and no overrun.
  RunAll({
      {"the first at once, each next a character time later",
       {W(kFcr, kFifo14), Type("abc"), R(kLsr, kLsrDataReady, kLsrDataReady), Unread(2),
        Wait(kChar / 2), Unread(2), Wait(kChar / 2 + 1), Unread(1), Wait(kChar), Unread(0),
        R(kRbr, 'a'), R(kRbr, 'b'), R(kRbr, 'c')},
       UartType::k16550A,
       PcHardware::UartStart::AsLeftByBbs,
       true},
      {"while the next waits for its time the hardware needs time and takes nothing",
       {Type("ab"), R(kRbr, 'a'), R(kLsr, 0, kLsrDataReady), Unread(1), Takes(false),
        NeedsTime(true), Wait(kChar), R(kRbr, 'b'), Unread(0), NeedsTime(false), Wait(kChar),
        Takes(true)},
       UartType::k8250B,
       PcHardware::UartStart::AsLeftByBbs,
       true},
      {"the character time is the programmed speed's",
       at9600({W(kFcr, kFifo14), Type("ab"), Unread(1), Wait(kChar9600 - kChar), Unread(1),
               Wait(kChar), Unread(0)}),
       UartType::k16550A, PcHardware::UartStart::AsLeftByBbs, true},
      {"a byte after a quiet line arrives at once",
       {W(kFcr, kFifo14), Type("a"), R(kRbr, 'a'), Wait(kChar), Type("b"), Unread(0), R(kRbr, 'b'),
        Wait(100 * kChar), Type("cd"), Unread(1), R(kRbr, 'c'), Wait(kChar), R(kRbr, 'd')},
       UartType::k16550A,
       PcHardware::UartStart::AsLeftByBbs,
       true},
      {"a pump that comes late lets in what the wire brought meanwhile, as the FIFO has room",
       {W(kFcr, kFifo14), Type("0123456789ABCDEFGHIJ"), Unread(19), Wait(5 * kChar), Unread(14),
        Wait(1'000'000'000), Unread(4), R(kLsr, 0, kLsrOverrun)},
       UartType::k16550A,
       PcHardware::UartStart::AsLeftByBbs,
       true},
      {"without pacing (a hand-moved clock) every byte comes as the receiver has room",
       {W(kFcr, kFifo14), Type("0123456789ABCDEFGHIJ"), Unread(4), NeedsTime(true)},
       UartType::k16550A,
       PcHardware::UartStart::AsLeftByBbs,
       false},
  });
}

// The wake time is in whole milliseconds, rounded up so that a machine which sleeps that long does
// not wake before the byte is due. -1 means that no byte waits for its time.
TEST(UartReceiveFlow, AWaitingMachineIsToldWhenTheNextPacedByteIsDue) {
  UartRig rig;
  rig.hw.PaceReceive(true);
  // 300 bps: 33.3 ms a character.
  rig.Out(kLcr, kLcrDlab | 0x03);
  // 384 is 180h, so DLL gets 80h and DLM gets 01h.
  rig.Out(kDll, 384 & 0xFF);
  rig.Out(kDlm, 384 >> 8);
  rig.Out(kLcr, 0x03);
  EXPECT_EQ(rig.hw.ReceiveWakeMillis(), -1) << "nothing waits";
  rig.Type("ab");
  EXPECT_EQ(rig.In(kRbr), 'a');
  // 'a' came at once and 'b' is due 33.33 ms later, which rounds up to 34. After 20 ms have
  // passed, 13.33 remain and give 14.
  EXPECT_EQ(rig.hw.ReceiveWakeMillis(), 34);
  rig.Wait(20'000'000);
  EXPECT_EQ(rig.hw.ReceiveWakeMillis(), 14);
  // 20 + 13.4 = 33.4 ms, just past the 33.33 ms of one character.
  rig.Wait(13'400'000);
  EXPECT_EQ(rig.In(kRbr), 'b');
  EXPECT_EQ(rig.hw.ReceiveWakeMillis(), -1);
}

// The 2000 bytes are far fewer than the character times that pass, so without a limit on the
// catch-up all of them would come in the first burst and the upper bound would fail.
TEST(UartReceiveFlow, ALatePumpCatchesUpNoMoreThanATicksWorth) {
  UartRig rig;
  rig.hw.PaceReceive(true);
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent.push_back(static_cast<char>('!' + i % 90));
  rig.Type(sent);
  rig.Wait(2'000'000'000);  // two seconds without a pump: 23,000 character times
  // Read at one moment: what comes is the catch-up alone.
  std::string got;
  while (rig.In(kLsr) & kLsrDataReady) got.push_back(static_cast<char>(rig.In(kRbr)));
  // One tick of the PC's 18.2 Hz timer. It holds 632 whole character times, so the burst must be
  // 632 to 634 bytes; the two extra allow for rounding and for the byte that may enter at once.
  constexpr std::int64_t kTickNanos = 54'925'494;
  EXPECT_GE(static_cast<std::int64_t>(got.size()), kTickNanos / kChar);
  EXPECT_LE(static_cast<std::int64_t>(got.size()), kTickNanos / kChar + 2);
  // The rest at the line's pace, in order, with no overrun.
  for (int waits = 0; waits < 5000 && got.size() < sent.size(); ++waits) {
    // The clock moves only by these waits, one character time for each byte still to come. The
    // limit of 5000 ends the loop if bytes stop arriving.
    rig.Wait(kChar);
    const std::uint8_t lsr = rig.In(kLsr);
    ASSERT_EQ(lsr & kLsrOverrun, 0);
    if (lsr & kLsrDataReady) got.push_back(static_cast<char>(rig.In(kRbr)));
  }
  EXPECT_EQ(got, sent);
}

// The detection a driver runs (scratch, then the FIFO test), written here against the ports:
// 0 none, 1 8250B, 2 16450, 3 16550, 4 16550A. A FIFO that was on stays on.
int Detect(UartRig& rig) {
  // The scratch register may hold something of its owner's, so its value is kept and put back once
  // the chip is known to have one.
  const std::uint8_t kept = rig.In(kScr);
  rig.Out(kScr, 0xF0);
  // An 8250B reads FFh here, whatever was written. Returning now means that FCR is not touched on
  // it.
  if (rig.In(kScr) != 0xF0) return 1;
  rig.Out(kScr, kept);
  // IIR has to be read before the FCR write, because afterwards its bits 7-6 no longer tell
  // whether the FIFO was already on. Such a read also clears a pending THRE if that is what it
  // shows.
  const std::uint8_t before = rig.In(kIir);
  rig.Out(kFcr, 0xC1);
  const std::uint8_t after = rig.In(kIir);
  // Only C0h counts as a FIFO that was already on: it keeps running, now with the trigger of 14
  // that C1h set. With other values the FIFO is cleared and switched off again.
  if ((before & 0xC0) != 0xC0) {
    rig.Out(kFcr, 1);
    rig.Out(kFcr, 0);
  }
  // The chip is told by the bits after the write: C1h, 81h and 01h in IIR give 4, 3 and 2. The
  // pattern 40h belongs to none of the chips and gives 0.
  switch (after & 0xC0) {
    case 0x00:
      return 2;
    case 0x80:
      return 3;
    case 0xC0:
      return 4;
    default:
      return 0;
  }
}

TEST(UartKnownFailures, DetectionFindsEachChipAndAFifoLeftOnStillReportsA16550A) {
  struct Case {
    UartType type;
    bool fifoLeftOn;
    int detected;
  };
  const Case cases[] = {
      {UartType::k8250B, false, 1},  {UartType::k16450, false, 2}, {UartType::k16550, false, 3},
      {UartType::k16550A, false, 4}, {UartType::k16550A, true, 4}, {UartType::k16550, true, 3},
  };
  for (const auto& c : cases) {
    UartRig rig(c.type);
    // 81h sets a trigger of 8, other than the 14 that the detection writes, so the check further
    // down can tell which of the two is in force.
    if (c.fifoLeftOn) rig.Out(kFcr, 0x81);
    EXPECT_EQ(Detect(rig), c.detected) << int(c.type) << " " << c.fifoLeftOn;
    const std::uint8_t iir = rig.In(kIir);
    if (c.type == UartType::k16550A) {
      EXPECT_EQ(iir & 0xC0, c.fifoLeftOn ? 0xC0 : 0x00) << "the FIFO stays as it was";
    }
    if (c.fifoLeftOn && c.type == UartType::k16550A) {
      // Left on at trigger 14 by the detection's C1h.
      rig.Out(kIer, kIerReceived);
      // Thirteen bytes would be past a trigger of 8 and read C4h. C1h here and C4h after one more
      // byte show that the trigger is 14.
      rig.Type(std::string(13, 'x'));
      EXPECT_EQ(rig.In(kIir), 0xC1);
      rig.Type("y");
      EXPECT_EQ(rig.In(kIir), 0xC4);
    }
  }
}

// Register reads are frequent, so the chip must not ask the line each time when nothing can have
// changed. The test counts the questions, then checks that output still gets through and that
// waiting news is not missed.
TEST(UartLineSide, AQuietLineIsNotAskedAndItsNewsIsTakenAtTheNextAccess) {
  for (UartType type : {UartType::k16450, UartType::k16550A}) {
    UartRig rig(type);
    rig.Out(kIer, kIerReceived | kIerModemStatus);
    rig.Out(kMcr, kMcrOn);
    rig.In(kMsr);
    rig.line.SetQuiet(true);
    // The count is taken after the line has gone quiet, so the questions asked while setting up
    // are left out.
    const long asks = rig.line.Asks();
    for (int i = 0; i < 50; ++i) rig.In(kLsr);
    EXPECT_EQ(rig.line.Asks(), asks) << "nothing can have changed";
    // The outputs still reach a quiet line, and the transmitter still sends.
    rig.Out(kMcr, kMcrRts | kMcrOut2);
    EXPECT_FALSE(rig.line.Dtr());
    rig.Out(kThr, 'z');
    rig.In(kLsr);
    EXPECT_EQ(rig.line.Sent(), "z");
    // Input and a hang-up come; the line has news again.
    rig.line.Type("k");
    // Both events are in place before the line stops being quiet, so a single access has to take
    // in the two together.
    rig.line.SetCarrier(false);
    rig.line.SetQuiet(false);
    // The scratch register has nothing to do with reception; reading it shows that an access to
    // the port is enough to bring the news in.
    rig.In(kScr);
    EXPECT_TRUE(rig.Irq().High());
    // Received data outranks the modem-status change that is pending too, so IIR shows 04h first.
    // The mask leaves out the FIFO bits.
    EXPECT_EQ(rig.In(kIir) & 0x0F, kIirReceived);
    EXPECT_EQ(rig.In(kRbr), 'k');
    const std::uint8_t msr = rig.In(kMsr);
    // DCD itself reads 0 and its delta 1: the carrier has gone and this is the first read since.
    EXPECT_EQ(msr & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd) << int(msr);
  }
}

// A line with a news word (a socket's): once it said it had no news, register reads do not ask
// it again until the word moves, and input that comes with the word's move is taken.
TEST(UartLineSide, ALineThatHadNoNewsIsAskedAgainWhenItsNewsWordMoves) {
  // The hardware is put together by hand here because the line has to be made with a news word.
  // UartRig only lends its base address and IRQ number.
  ManualHwTime time;
  PcHardware hw{time};
  TestLine line(/*withNewsWord=*/true);
  ASSERT_TRUE(hw.AttachUart(0, PcHardware::DefaultPlacement(0), &line));
  const auto in = [&](std::uint8_t reg) { return hw.bus().In(UartRig::kBase + reg); };
  hw.bus().Out(UartRig::kBase + kIer, kIerReceived);
  hw.bus().Out(UartRig::kBase + kMcr, kMcrOn);
  line.SetQuiet(true);
  // Lets the hardware hear from the line that it has no news. The count that follows starts from
  // there, and 60 register reads must not raise it.
  hw.Deliver();
  const long asks = line.NewsAsks();
  for (int i = 0; i < 20; ++i) {
    in(kLsr);
    in(kIir);
    in(kMsr);
  }
  EXPECT_EQ(line.NewsAsks(), asks) << "nothing can have changed";
  line.Type("k");
  line.SetQuiet(false);
  // The signal comes last, when the byte and the news are already in place, so whoever sees the
  // word move finds them.
  line.Signal();
  in(kLsr);  // sees the word move: the pump at its end takes the byte
  EXPECT_GT(line.NewsAsks(), asks);
  // The IRQ is up after a single LSR read, before RBR or IIR is touched: the byte was taken in
  // during that access and not by a later one.
  EXPECT_TRUE(hw.Irq(UartRig::kIrq).High());
  EXPECT_EQ(in(kLsr)&kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(in(kRbr), 'k');
}

// "8250" stands for the 8250B, and the suffix of the 16550A may be in either case. A name outside
// the four chips gives an empty optional and not a default chip.
TEST(UartType, Names) {
  EXPECT_EQ(UartTypeNamed("8250"), UartType::k8250B);
  EXPECT_EQ(UartTypeNamed("16450"), UartType::k16450);
  EXPECT_EQ(UartTypeNamed("16550"), UartType::k16550);
  EXPECT_EQ(UartTypeNamed("16550a"), UartType::k16550A);
  EXPECT_EQ(UartTypeNamed("16550A"), UartType::k16550A);
  EXPECT_FALSE(UartTypeNamed("16750").has_value());
}

}  // namespace
