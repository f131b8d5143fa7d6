#pragma once

// What the publish commands need of the desktop interface, installed in one step for the main
// window's life (the interface mode makes one beside the window):
//   - their dialogs in the command framework's dialog seam, a layer (command_dialog_layer.h) of
//     runPublishDialog for the four publish commands (publish_dialogs.h) under the names
//     "PublishRasterDialog", "PublishModelDialog" and "PublishPointsDialog"; every other command
//     goes on to the dialogs installed before;
//   - the outcome as message boxes over the window, titled "Kestrin Orbisculp": the success text
//     with the link as a clickable anchor only when it is https, everything else escaped and
//     shown as text; a failure with the service's answer as the box's detail;
//   - one network access manager for every upload (the system's proxy configuration), with the
//     services' default addresses (PublishSites);
//   - the desktop's secret store for remembered account data (KeychainCredentialStore);
//   - the upload dialog during uploads (UploadProgressDialog).
//
// Owns: the network manager and the objects it installs. Borrows: the window, which must
// outlive it. Destroying it puts back every seam it replaced. Threads: the interface thread.

#include <memory>

class QWidget;

namespace orb {

class PublishInterface {
  public:
    explicit PublishInterface(QWidget* window);
    ~PublishInterface();
    PublishInterface(const PublishInterface&) = delete;
    PublishInterface& operator=(const PublishInterface&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb
