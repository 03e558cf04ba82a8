#include "tools/devtool/cancel.hpp"

#include "media/termination.hpp"

namespace kestrova::devtool {

std::expected<void, std::string> stop_on_signals() {
  media::on_termination([] { cancel_flag().store(true); });
  return media::watch_termination_signals(media::SecondSignal::Ignored);
}

std::atomic<bool>& cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

int exit_status(int status) {
  return media::termination_signal() != 0 ? media::termination_exit_status() : status;
}

}  // namespace kestrova::devtool
