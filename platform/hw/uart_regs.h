#pragma once
// The register map of the 8250-family UARTs (8250B, 16450, 16550, 16550A): offsets from the
// port's base address, the bits of each register and the registers' names. The chip model
// (platform/hw/uart.h), its trace and the driver that programs it (comm/uart/) all read it
// from here. Registers at base + 0..7:
//   0 RBR (read) / THR (write); DLL with DLAB      1 IER; DLM with DLAB
//   2 IIR (read) / FCR (write)                      3 LCR: bit 7 DLAB, bit 6 break
//   4 MCR: DTR, RTS, OUT1, OUT2, loopback           5 LSR
//   6 MSR: CTS, DSR, RI, DCD and their deltas       7 scratch (none on the 8250B)
#include <cstdint>

namespace uart {
// Register offsets.
constexpr std::uint8_t kRbr = 0, kThr = 0, kDll = 0;
constexpr std::uint8_t kIer = 1, kDlm = 1;
constexpr std::uint8_t kIir = 2, kFcr = 2;
constexpr std::uint8_t kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;
// The registers take eight ports from the base.
constexpr unsigned kRegisterCount = 8;

// IER
constexpr std::uint8_t kIerReceived = 0x01;
constexpr std::uint8_t kIerTransmit = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerBits = 0x0F;
// IIR
constexpr std::uint8_t kIirNone = 0x01;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirTransmit = 0x02;
constexpr std::uint8_t kIirReceived = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirTimeout = 0x0C;
constexpr std::uint8_t kIirFifoOn = 0xC0;      // 16550A with the FIFO on
constexpr std::uint8_t kIirFifoBroken = 0x80;  // 16550 after the FIFO was switched on
// FCR
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearReceive = 0x02;
constexpr std::uint8_t kFcrClearTransmit = 0x04;
// LCR
constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrStick = 0x20;
constexpr std::uint8_t kLcrEven = 0x10;
constexpr std::uint8_t kLcrParity = 0x08;
constexpr std::uint8_t kLcrTwoStop = 0x04;
// MCR
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoop = 0x10;
constexpr std::uint8_t kMcrBits = 0x1F;
// LSR
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThre = 0x20;
constexpr std::uint8_t kLsrTemt = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
// MSR
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMsrDeltas = 0x0F;

// What the 8250B gives for a read of the scratch register it does not have: the floating bus.
constexpr std::uint8_t kNoScratch = 0xFF;
// The divisor latch runs from a 1.8432 MHz crystal: speed = 115200 / divisor.
constexpr long kDivisorClock = 115200;
// The 16550A's receive and transmit FIFOs.
constexpr int kFifoSize = 16;

// The name of the register an access reaches: offsets 0 and 1 are the divisor latch while
// DLAB is set, and offsets 0 and 2 are two registers each, one read and one written.
constexpr const char* RegisterName(unsigned offset, bool write, bool dlab) {
  switch (offset & 7) {
    case kRbr:
      return dlab ? "DLL" : (write ? "THR" : "RBR");
    case kIer:
      return dlab ? "DLM" : "IER";
    case kIir:
      return write ? "FCR" : "IIR";
    case kLcr:
      return "LCR";
    case kMcr:
      return "MCR";
    case kLsr:
      return "LSR";
    case kMsr:
      return "MSR";
    default:
      return "SCR";
  }
}
}  // namespace uart
