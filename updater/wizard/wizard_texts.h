#pragma once
// Texts of the wizard's own window and dialogs (not of the flash sequence,
// which has flash_texts): the hints and boxes a user meets around the update.
namespace wizard::window_texts {

// Under the progress bar while the update runs.
inline constexpr const char* kKeepConnected =
    "Keep the Kervo connected and switched on until the update has finished.";

// A close attempt (close button, Alt+F4, Escape, the window manager) while
// the update runs.
inline constexpr const char* kUpdateMustFinish =
    "The update is running and must finish first.\r\n"
    "Stopping it now would leave the Kervo without working firmware. Keep the Kervo "
    "connected and switched on; Firmlift closes by itself when the update has ended.";

// The port dialog.
inline constexpr const char* kPortPlaceholder = "select port";
inline constexpr const char* kChoosePort =
    "Choose the serial port of the Kervo from the list, or type a device path such as /dev/ttyUSB0.";

}  // namespace wizard::window_texts
