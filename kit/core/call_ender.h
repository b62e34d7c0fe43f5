#pragma once
// CallEnder: what ends the call from below the start-up and shut-down component: the call
// clock, when time or patience runs out.
class CallEnder {
 public:
  // The kit's shut-down (drop file written, line handed back), then exit code 0.
  [[noreturn]] virtual void EndCall() = 0;

 protected:
  ~CallEnder() = default;
};
