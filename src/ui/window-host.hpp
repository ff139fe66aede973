// The engine reaches the main window through this host.
#pragma once

#include "engine/engine.hpp"
#include "ui/main-window.hpp"

class window_batch_host : public progress_host
{
public:
  bool ask_overwrite (const std::string &output_name, bool &always_apply) override;

protected:
  // The engine leaves the busy state only when its run is over.
  void set_busy (bool busy) override { busy ? zorv_set_busy (TRUE) : zorv_batch_ended (); }
  void progress (const char *text, double fraction) override { zorv_progress_bar_set (text, fraction); }
  void show_error (const std::string &message) override { zorv_show_error_dialog (message.c_str (), zorv_window_main); }
};
