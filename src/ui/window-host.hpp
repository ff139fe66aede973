// The engine reaches the main window through this host.
#pragma once

#include "engine/engine.hpp"

struct main_window;

class window_batch_host : public progress_host
{
public:
  explicit window_batch_host (main_window &window) : window_ (window) {}
  bool ask_overwrite (const std::string &output_name, bool &always_apply) override;

protected:
  // The engine leaves the busy state only when its run is over.
  void set_busy (bool busy) override;
  void progress (const char *text, double fraction) override;
  void show_error (const std::string &message) override;

private:
  main_window &window_;
};
