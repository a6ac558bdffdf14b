#pragma once
// The audible alarm in the main window: after every status tick the
// tracker gets the conditions the tiles were drawn from; while one waits for
// its acknowledgement the tone loops (or, with no sound device or the sound
// switched off, the window's title flashes). "Квитировать" in the tool bar,
// or F9 from any of the program's windows, acknowledges: the sound stops,
// the tiles stay as they are (a reset clears them), and the record goes to
// the list in the button's tooltip and to OnAck.
//
// "Настройки > Звук тревоги…" switches the sound on or off after the access
// code; the choice is kept in the settings store.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "alarm/AlarmTracker.h"
#include "alarm/ui/AlarmSound.h"
#include "state/Model.h"
#include "state/Prompt.h"
#include "state/SettingsStore.h"

class QAction;
class QTimer;

namespace kestrel {

class TMainForm;

// The settings-store key (and value name) of the sound switch: "0" off,
// anything else or nothing on.
inline const std::string kRegKeyAlarmSound = "Software\\KestrelUtilite\\AlarmSound";

class TAlarmPanel : public QObject {
    Q_OBJECT
public:
    TAlarmPanel(TMainForm& main, TGlobalState& state, ISettingsStore& store, IPrompt& prompt,
                std::unique_ptr<IAlarmSound> sound);
    ~TAlarmPanel() override;

    // The status tick's conditions.
    void Follow(const TStatusSweep& sweep);
    // What the button and the key do: false when nothing waited.
    bool Acknowledge();
    // The menu item: the access code, then the question.
    void SoundSettingClick();

    TAlarmTracker& Tracker() { return tracker_; }
    bool SoundOn() const { return soundOn_; }
    bool Playing() const { return playing_; }
    bool Flashing() const;
    QAction* AckAction() const { return ack_; }
    QTimer* FlashTimer() const { return flash_; }

    // PC time (ms since 1970) and the operator's login; replaceable for tests.
    std::function<std::int64_t()> Now;
    std::function<std::string()> Login;

    static constexpr int kFlashMs = 500;

private:
    // Sound, flash, button and tooltip as the tracker says.
    void Apply();
    void FlashStep();
    void StopFlash();
    void UpdateTip();

    TMainForm& main_;
    TGlobalState& state_;
    ISettingsStore& store_;
    IPrompt& prompt_;
    std::unique_ptr<IAlarmSound> sound_;
    TAlarmTracker tracker_;
    QAction* ack_ = nullptr;
    QTimer* flash_ = nullptr;
    QString title_;  // the window's own title while it flashes
    bool flashOn_ = false;
    bool soundOn_ = true;
    bool playing_ = false;
};

// Builds the panel into the main window: owned by it, and it lives as long
// as the window does (the window's status tick calls it).
TAlarmPanel* AttachAlarmPanel(TMainForm& main, TGlobalState& state, ISettingsStore& store, IPrompt& prompt,
                              std::unique_ptr<IAlarmSound> sound = MakeOsAlarmSound());

}  // namespace kestrel
