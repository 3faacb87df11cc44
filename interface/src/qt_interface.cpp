#include "qt_interface.h"

#include <corvana/platform/text.h>

#include <sys/syscall.h>
#include <unistd.h>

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
      if (!settings_->Problem().isEmpty())
        window_->ShowError(settings_->Problem());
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
    if (awaited_ != nullptr && awaited_->process == server_.RequestingProcess()) {
      const Window front = awaited_->window;
      awaited_.reset();
      if (HoldsFiles(ArgumentsOf(*commandLine)))
        BringForward(front);
    }
    const Reply reply = HandleCommandLine(*commandLine);
    if (replyText != nullptr)
      *replyText = ReplyText(reply);
    return reply.status;
  }

  // A later start asks for the front before it hands its command line over.
  // Only a start that brings files, or nothing, brings the window forward:
  // one that only steers the player (--status, --volume, --next) leaves the
  // desktop as it is. So the window waits for that start's command line, or
  // for the start to end without one.
  void OnForeground(Window window) override {
    Report("foreground " + NameOf(window));
    awaited_.reset();
    const pid_t process = server_.RequestingProcess();
    const int processEnd = process > 0 ? OpenProcessEnd(process) : -1;
    if (processEnd < 0) {
      BringForward(window);
      return;
    }
    awaited_ = std::make_unique<AwaitedStart>(window, process, processEnd, this);
    QObject::connect(awaited_->ended, &QSocketNotifier::activated, this, [this] {
      const Window front = awaited_->window;
      awaited_.reset();
      BringForward(front);
    });
  }

 private:
  struct DialogEntry {
    Window window;
    QPointer<QDialog> widget;  // none in the headless player
  };

  // A start that asked for the front and has not handed a command line over.
  struct AwaitedStart {
    AwaitedStart(Window front, pid_t id, int endDescriptor, QObject* owner)
        : window(front),
          process(id),
          ended(new QSocketNotifier(endDescriptor, QSocketNotifier::Read, owner)) {}
    ~AwaitedStart() {
      // Its own signal may be what ends the wait: the notifier goes later.
      ended->setEnabled(false);
      close(static_cast<int>(ended->socket()));
      ended->deleteLater();
    }
    AwaitedStart(const AwaitedStart&) = delete;
    AwaitedStart& operator=(const AwaitedStart&) = delete;

    Window window;
    pid_t process;
    QSocketNotifier* ended;  // on a descriptor readable once the process has ended
  };

  // A descriptor that becomes readable when the process ends, or -1.
  static int OpenProcessEnd(pid_t process) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    return -1;
#endif
  }

  void BringForward(Window window) {
    if (window == mainWindow_) {
      RaiseWindow();
      return;
    }
    for (const DialogEntry& dialog : dialogs_) {
      if (dialog.window == window && dialog.widget != nullptr) {
        Report("raised " + NameOf(window));
        dialog.widget->raise();
        dialog.widget->activateWindow();
      }
    }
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
      Report("raised " + NameOf(dialogs_.back().window));
      dialogs_.back().widget->raise();
      dialogs_.back().widget->activateWindow();
      return;
    }
    Report("raised main window");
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
  std::unique_ptr<AwaitedStart> awaited_;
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
