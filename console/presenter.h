// Shows the local screen on the sysop's terminal. The door calls Present()
// before it blocks, so the terminal is up to date whenever the door waits.
#pragma once

namespace tarnell {

class Screen;

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void Present(const Screen& screen) = 0;
  // Gives the terminal to a child program, as a shell does, and takes it back
  // (everything is drawn anew afterwards).
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // Leaves the terminal exactly as it was found. Idempotent.
  virtual void Shutdown() = 0;
  // Whether anyone can see the screen; false when the door runs headless.
  virtual bool Watched() { return true; }
};

}  // namespace tarnell
