#include "qt_interface.h"

#include <corvana/platform/text.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "command_line_message.h"
#include "main_window.h"
#include "mpris.h"
#include "settings_store.h"
#include "sinks/audio_device.h"
#include "termination_signals.h"

namespace corvana::interface {
namespace {

using platform::Window;

// Qt wants the program's arguments; the command line is ours to read.
int gArgumentCount = 1;
char gProgramName[] = "corvana";
char* gArguments[] = {gProgramName, nullptr};

class QtInterface final : public QObject, public platform::WindowProcedure {
 public:
  QtInterface(platform::WindowServer& server, bool withWindow)
      : server_(server), withWindow_(withWindow) {}

  ~QtInterface() override { CloseWindows(); }

  int Run(std::u16string_view commandLine, TerminationSignals& signals) {
    // Made after the signals are held, so that its thread never takes them.
    notifier_ = std::make_unique<ChangeNotifier>();
    control_ = std::make_unique<PlayerControl>(
        player::kDefaultAudioDevice, [notifier = notifier_.get()](Change change) {
          // From the playback thread too: the views redraw on Qt's thread.
          QMetaObject::invokeMethod(
              notifier, [notifier, change] { Q_EMIT notifier->Changed(change); },
              Qt::QueuedConnection);
        });
    const std::vector<std::string> arguments = ArgumentsOf(commandLine);
    if (withWindow_) {
      settings_ = std::make_unique<SettingsStore>();
      settings_->Restore(*control_, !HoldsFiles(arguments));
      window_ = std::make_unique<MainWindow>(*control_, *notifier_);
      window_->SetDialogHost([this](QDialog* dialog) { TrackDialog(dialog); });
      settings_->RestoreGeometry(*window_);
      window_->show();
    }
    mpris_ = std::make_unique<Mpris>(
        *control_, *notifier_, [this] { Quit(); }, [this] { RaiseWindow(); }, withWindow_);
    mainWindow_ = server_.CreateWindow(kMainWindowClass, platform::kNoWindow, *this);
    QSocketNotifier requests(server_.Descriptor(), QSocketNotifier::Read);
    QObject::connect(&requests, &QSocketNotifier::activated, [this] { server_.ServeOne(); });
    QSocketNotifier termination(signals.Descriptor(), QSocketNotifier::Read);
    QObject::connect(&termination, &QSocketNotifier::activated, [this, &signals] {
      if (signals.Arrived())
        Quit();
    });
    const Reply firstReply = HandleCommandLine(commandLine);
    // Files it cannot play were told on standard output as they were met.
    if (firstReply.status == kStatusDone)
      PrintReply(firstReply);
    if (!quitRequested_)
      QCoreApplication::exec();
    if (settings_ != nullptr && window_ != nullptr)
      settings_->Save(control_->State(), *window_);
    mpris_.reset();
    CloseWindows();
    window_.reset();
    // Stops playing at once and closes the device.
    control_.reset();
    notifier_.reset();
    Report("ended");
    return 0;
  }

  std::int64_t OnCopyData(Window window, std::uint64_t argument, std::uint32_t tag,
                          std::span<const std::uint8_t> data, std::string* replyText) override {
    const auto commandLine = CommandLineOf(window, mainWindow_, argument, tag, data);
    if (!commandLine)
      return 0;
    const Reply reply = HandleCommandLine(*commandLine);
    if (replyText != nullptr)
      *replyText = ReplyText(reply);
    return reply.status;
  }

  void OnForeground(Window window) override {
    Report("foreground " + NameOf(window));
    if (window == mainWindow_) {
      RaiseWindow();
      return;
    }
    for (const DialogEntry& dialog : dialogs_) {
      if (dialog.window == window && dialog.widget != nullptr) {
        dialog.widget->raise();
        dialog.widget->activateWindow();
      }
    }
  }

 private:
  struct DialogEntry {
    Window window;
    QPointer<QDialog> widget;  // none in the headless player
  };

  static bool HoldsFiles(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
      if (!argument.starts_with("--"))
        return true;
    }
    return false;
  }

  Reply HandleCommandLine(std::u16string_view commandLine) {
    Report("command line [" + platform::Utf16ToUtf8(commandLine) + "]");
    InterfaceHost host;
    host.quit = [this] { Quit(); };
    host.dialog = [this](DialogRequest request) {
      if (request == DialogRequest::Open)
        OpenDialog();
      else
        CloseDialog();
    };
    return control_->Handle(ArgumentsOf(commandLine), host);
  }

  void Quit() {
    quitRequested_ = true;
    QCoreApplication::quit();
  }

  void RaiseWindow() {
    if (window_ == nullptr)
      return;
    if (!dialogs_.empty() && dialogs_.back().widget != nullptr) {
      dialogs_.back().widget->raise();
      dialogs_.back().widget->activateWindow();
      return;
    }
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }

  // A dialog of the window: it stands in front of the main window for
  // later starts of the launcher too, until it closes.
  void TrackDialog(QDialog* dialog) {
    const Window owner = dialogs_.empty() ? mainWindow_ : dialogs_.back().window;
    server_.EnableWindow(owner, false);
    dialogs_.push_back({server_.CreateWindow(kDialogClass, owner, *this), dialog});
    Report(NameOf(dialogs_.back().window) + " opened");
    const Window opened = dialogs_.back().window;
    QObject::connect(dialog, &QDialog::finished, this, [this, opened] { Forget(opened); });
  }

  void OpenDialog() {
    if (window_ == nullptr) {
      const Window owner = dialogs_.empty() ? mainWindow_ : dialogs_.back().window;
      server_.EnableWindow(owner, false);
      dialogs_.push_back({server_.CreateWindow(kDialogClass, owner, *this), nullptr});
      Report(NameOf(dialogs_.back().window) + " opened");
      return;
    }
    QWidget* parent = dialogs_.empty() || dialogs_.back().widget == nullptr
                          ? static_cast<QWidget*>(window_.get())
                          : dialogs_.back().widget.data();
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Corvana");
    dialog->setModal(true);
    TrackDialog(dialog);
    dialog->open();
  }

  void CloseDialog() {
    if (dialogs_.empty())
      return;
    const DialogEntry innermost = dialogs_.back();
    Forget(innermost.window);
    if (innermost.widget != nullptr)
      innermost.widget->reject();
  }

  // The dialog's platform window goes, and its owner takes input again.
  void Forget(Window window) {
    for (auto dialog = dialogs_.begin(); dialog != dialogs_.end(); ++dialog) {
      if (dialog->window != window)
        continue;
      Report(NameOf(window) + " closed");
      server_.DestroyWindow(window);
      const Window owner = dialog == dialogs_.begin() ? mainWindow_ : std::prev(dialog)->window;
      dialogs_.erase(dialog);
      server_.EnableWindow(owner, true);
      return;
    }
  }

  void CloseWindows() {
    while (!dialogs_.empty())
      CloseDialog();
    if (mainWindow_ != platform::kNoWindow)
      server_.DestroyWindow(mainWindow_);
    mainWindow_ = platform::kNoWindow;
  }

  std::string NameOf(Window window) const {
    if (window == mainWindow_)
      return "main window";
    for (std::size_t index = 0; index < dialogs_.size(); ++index) {
      if (dialogs_[index].window == window)
        return "dialog " + std::to_string(index + 1);
    }
    return "window " + std::to_string(window);
  }

  platform::WindowServer& server_;
  const bool withWindow_;
  Window mainWindow_ = platform::kNoWindow;
  std::vector<DialogEntry> dialogs_;  // each owned by the one before, the first by the main window
  bool quitRequested_ = false;
  std::unique_ptr<ChangeNotifier> notifier_;
  std::unique_ptr<PlayerControl> control_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Mpris> mpris_;
};

}  // namespace

int RunQtInterface(platform::WindowServer& server, std::u16string_view commandLine,
                   bool withWindow) {
  // Held before Qt starts threads of its own (the display's, the bus's), so
  // that none of them takes SIGTERM or SIGINT.
  TerminationSignals signals;
  if (signals.Descriptor() < 0) {
    std::fprintf(stderr, "interface: cannot wait for signals: %s\n", std::strerror(errno));
    return 1;
  }
  std::unique_ptr<QCoreApplication> application;
  if (withWindow)
    application = std::make_unique<QApplication>(gArgumentCount, gArguments);
  else
    application = std::make_unique<QCoreApplication>(gArgumentCount, gArguments);
  QCoreApplication::setApplicationName("Corvana");
  QCoreApplication::setOrganizationName("corvana");
  if (withWindow)
    QGuiApplication::setDesktopFileName("corvana");
  QtInterface userInterface(server, withWindow);
  return userInterface.Run(commandLine, signals);
}

}  // namespace corvana::interface
