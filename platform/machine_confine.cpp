#include "platform/machine_confine.h"

#include <string>

#include "platform/machine.h"

namespace {

class Held final : public Line {
 public:
  Held(std::unique_ptr<Line> inner, const Confinement& confinement)
      : inner_(std::move(inner)), confinement_(confinement) {}

  std::size_t Available() override { return Open() ? inner_->Available() : 0; }
  int Read() override { return Open() ? inner_->Read() : -1; }
  void Write(std::uint8_t byte) override { inner_->Write(byte); }
  void WriteBlock(const std::uint8_t* bytes, std::size_t count) override {
    inner_->WriteBlock(bytes, count);
  }
  void Flush() override { inner_->Flush(); }
  void DiscardOutput() override { inner_->DiscardOutput(); }
  std::size_t Pending() const override { return inner_->Pending(); }
  std::uint64_t Taken() const override { return inner_->Taken(); }
  void StopOutput() override { inner_->StopOutput(); }
  bool Carrier() override { return Open() ? inner_->Carrier() : true; }
  bool Dsr() override { return inner_->Dsr(); }
  bool Cts() override { return inner_->Cts(); }
  bool Ri() override { return inner_->Ri(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetSettings(const LineSettings& s) override { inner_->SetSettings(s); }
  LineSettings Settings() const override { return inner_->Settings(); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  int Fd() const override { return inner_->Fd(); }
  int OutFd() const override { return inner_->OutFd(); }
  bool CarrierNeedsLooking() override { return inner_->CarrierNeedsLooking(); }
  // While held, news is always possible: a device that found none must not stop asking, since
  // what waited on the host is there to read the moment the rules are applied.
  bool MayHaveNews() override { return Open() ? inner_->MayHaveNews() : true; }
  const std::atomic<std::uint32_t>* NewsWord() override { return inner_->NewsWord(); }
  void DropCarrier() override { inner_->DropCarrier(); }
  void Release() override { inner_->Release(); }

 private:
  bool Open() const { return !confinement_.Pending(); }
  std::unique_ptr<Line> inner_;
  const Confinement& confinement_;
};

}  // namespace

std::unique_ptr<Line> HeldLine(std::unique_ptr<Line> inner, const Confinement& confinement) {
  return std::make_unique<Held>(std::move(inner), confinement);
}

void Machine::AllowMachinePlaces(std::vector<ConfinePlace> hostPlaces) {
  if (!confinement_.Pending()) return;
  confinement_.AllowBoardPlace(process_.GetEnv("SYSTEM"));
  // Relative paths in the records start here.
  confinement_.Allow(".");
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    const std::string name = std::string("JOINDOOR_DRIVE_") + drive;
    confinement_.Allow(process_.GetEnvHost(name));
  }
  // The command interpreter of a batch file, wherever COMSPEC names it.
  if (const ShortStr comspec = process_.GetEnv("COMSPEC"); !comspec.empty()) {
    auto host = dos_.HostPath(comspec, PathUse::Existing);
    if (host.ok()) confinement_.Allow(host.value, PlaceUse::ReadExecute);
  }
  for (ConfinePlace& place : hostPlaces) confinement_.Allow(std::move(place.path), place.use);
}
