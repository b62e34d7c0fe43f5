#pragma once
// PausePrompter: the pause prompt as the output pipeline, which the prompt writes through,
// asks for it at a Ctrl-A in a colour text.
class PausePrompter {
 public:
  virtual void PausePrompt() = 0;

 protected:
  ~PausePrompter() = default;
};
