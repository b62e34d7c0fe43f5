#include "platform/machine_confine.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/line/line_filter.h"
#include "platform/machine.h"

namespace {

class Held final : public LineFilter {
 public:
  Held(std::unique_ptr<Line> inner, const Confinement& confinement)
      : LineFilter(std::move(inner)), confinement_(confinement) {}

  std::size_t Available() override { return Open() ? inner_->Available() : 0; }
  int Read() override { return Open() ? inner_->Read() : -1; }
  bool Carrier() override { return Open() ? inner_->Carrier() : true; }
  // While held, news is always possible: a device that found none must not stop asking, since
  // what waited on the host is there to read the moment the rules are applied.
  bool MayHaveNews() override { return Open() ? inner_->MayHaveNews() : true; }
  // Waiting for the caller and turning one away are the start-up's, before any rule is set:
  // they pass on as they are.

  std::unique_ptr<Line> Take() { return std::move(inner_); }

 private:
  bool Open() const { return !confinement_.Pending(); }
  const Confinement& confinement_;
};

}  // namespace

std::unique_ptr<Line> HeldLine(std::unique_ptr<Line> inner, const Confinement& confinement) {
  return std::make_unique<Held>(std::move(inner), confinement);
}

std::unique_ptr<Line> TakeHeldLine(Line& line) {
  auto* held = dynamic_cast<Held*>(&line);
  return held ? held->Take() : nullptr;
}

void Machine::TakeOffHolds() {
  for (int port = 0; port < kSerialPorts; ++port) {
    if (!lines_[port]) continue;
    std::unique_ptr<Line> line = TakeHeldLine(*lines_[port]);
    if (!line) continue;
    // The driver or the UART reaches the line itself before the empty hold goes. Nothing was
    // read through the hold, so the FOSSIL driver has no byte of it peeked to lose.
    if (!hardware_)
      fossil_.Wire(port, line.get());
    else
      hardware_->RelineUart(port, line.get());
    lines_[port] = std::move(line);
  }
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
