/*
 * Connects TAlarmTracker to the main window. The constructor reads the sound switch from the
 * settings store, puts the acknowledge action in the tool bar and hooks Follow into the status
 * sweep, so each sweep feeds AlarmConditions to the tracker. Follow, Acknowledge and
 * SoundSettingClick all end in Apply, which brings the button, the looping sound and the title
 * flash into line with Sounding.
 */
#include "alarm/ui/AlarmPanel.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <chrono>

#include "monitor/ui/MainForm.h"
#include "monitor/ui/QtText.h"

namespace kestrel {

namespace {
// kAckText and kAckKeyName only label the tooltip; the key itself is set on the action as
// Qt::Key_F9, so change both together.
const char* const kAckText = "Квитировать";
const char* const kAckKeyName = "F9";
const char* const kFlashPrefix = "ТРЕВОГА! ";
const char* const kSoundCaption = "Звук тревоги";
const char* const kAskSoundOff = "Звук тревоги включён. Выключить его? Тревога будет видна только на экране.";
const char* const kAskSoundOn = "Звук тревоги выключен. Включить его?";
constexpr int kTipAcks = 5;

// A bell, drawn in code as the other tool pictures are.
QIcon BellIcon()
{
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 60, 0), 1));
    p.setBrush(QColor(240, 190, 30));
    QPainterPath bell;
    bell.moveTo(3, 14);
    bell.cubicTo(5, 12, 4, 4, 9, 3);
    bell.cubicTo(14, 4, 13, 12, 15, 14);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawEllipse(QPointF(9, 15.5), 1.8, 1.8);
    return QIcon(pm);
}

std::int64_t PcNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

TAlarmPanel::TAlarmPanel(TMainForm& main, TGlobalState& state, ISettingsStore& store, IPrompt& prompt,
                         std::unique_ptr<IAlarmSound> sound)
    : QObject(&main), main_(main), state_(state), store_(store), prompt_(prompt), sound_(std::move(sound)),
      tracker_([this] { return Now(); })
{
    // The tracker's clock calls Now through the lambda each time it is used, so replacing Now
    // later, as tests do, also changes the times the tracker records.
    setObjectName(QStringLiteral("AlarmPanel"));
    Now = PcNowMs;
    Login = OperatorLogin;

    std::string stored;
    // The sound is off only when the read succeeds and the value is exactly "0"; a missing key, a
    // failed read or any other value leaves it on.
    soundOn_ = !(store_.ReadRegString(kRegKeyAlarmSound, stored) == 0 && stored == "0");

    // After the tool buttons, with its text: the operator must find it. The
    // buttons before it keep their places (scripts click them there).
    ack_ = new QAction(BellIcon(), Q(kAckText), &main_);
    ack_->setObjectName(QStringLiteral("AckAlarm"));
    ack_->setShortcut(QKeySequence(Qt::Key_F9));
    // From the journal and the other windows the main window owns too.
    ack_->setShortcutContext(Qt::ApplicationShortcut);
    ack_->setEnabled(false);
    QToolBar* bar = main_.ToolBar1();
    const QList<QAction*> before = bar->actions();
    // The action goes just after ToolButton5: with that button at index 4 it is inserted before
    // the action at index 5; when ToolButton5 is missing or last, nullptr appends it at the end.
    const qsizetype console = before.indexOf(main_.ToolButton5);
    bar->insertAction(console >= 0 && console + 1 < before.size() ? before[console + 1] : nullptr, ack_);
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(ack_)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(ack_, &QAction::triggered, this, [this] { Acknowledge(); });

    main_.mmAlarmSound->setVisible(true);
    connect(main_.mmAlarmSound, &QAction::triggered, this, &TAlarmPanel::SoundSettingClick);

    flash_ = new QTimer(this);
    flash_->setObjectName(QStringLiteral("AlarmFlash"));
    flash_->setInterval(kFlashMs);
    connect(flash_, &QTimer::timeout, this, &TAlarmPanel::FlashStep);

    main_.SetStatusSweepHook([this](const TStatusSweep& sweep) { Follow(sweep); });
    UpdateTip();
}

// Goes with the main window, after its fields: the window is not touched here.
TAlarmPanel::~TAlarmPanel()
{
    if (playing_)
        sound_->Stop();
}

void TAlarmPanel::Follow(const TStatusSweep& sweep)
{
    // The tooltip is rebuilt only when the number of pending conditions changes, not on every
    // tick.
    const size_t before = tracker_.Pending().size();
    tracker_.Update(AlarmConditions(sweep, state_));
    Apply();
    if (tracker_.Pending().size() != before)
        UpdateTip();
}

bool TAlarmPanel::Acknowledge()
{
    if (!tracker_.Acknowledge(Login(), Now()))
        return false;
    Apply();
    UpdateTip();
    return true;
}

void TAlarmPanel::SoundSettingClick()
{
    if (main_.Closing())
        return;
    // Stay-on-top is dropped for the dialogs and restored on every path, a refused access code
    // included.
    main_.SetStayOnTop(false);
    bool change = false;
    if (prompt_.AccessPrompt())
        change = prompt_.AskYesNo(soundOn_ ? kAskSoundOff : kAskSoundOn, kSoundCaption, PromptIcon::Question);
    main_.SetStayOnTop(true);
    if (!change)
        return;
    soundOn_ = !soundOn_;
    // A failed write keeps the toggled value for this run only, and the warning says so.
    if (store_.WriteRegString(kRegKeyAlarmSound, soundOn_ ? "1" : "0") != 0)
        prompt_.Message("Не удалось сохранить настройку звука тревоги: она действует до выхода из программы.",
                        kSoundCaption, PromptIcon::Warning);
    Apply();
}

bool TAlarmPanel::Flashing() const { return flash_->isActive(); }

void TAlarmPanel::Apply()
{
    const bool alarm = tracker_.Sounding();
    ack_->setEnabled(alarm);
    // Available is asked on every call, so a sound output that disappears turns the alarm into
    // flashing at the next Apply.
    const bool audible = alarm && soundOn_ && sound_->Available();
    if (audible && !playing_) {
        sound_->Start();
        playing_ = true;
    } else if (!audible && playing_) {
        sound_->Stop();
        playing_ = false;
    }
    // Seen where it cannot be heard.
    if (alarm && !audible) {
        // The title is saved only when flashing begins, so a title that already carries the prefix
        // is never taken as the window's own.
        if (!flash_->isActive()) {
            title_ = main_.windowTitle();
            QApplication::alert(&main_);
            flash_->start();
            FlashStep();
        }
    } else if (flash_->isActive()) {
        StopFlash();
    }
}

void TAlarmPanel::FlashStep()
{
    flashOn_ = !flashOn_;
    main_.setWindowTitle(flashOn_ ? Q(kFlashPrefix) + title_ : title_);
}

void TAlarmPanel::StopFlash()
{
    flash_->stop();
    flashOn_ = false;
    main_.setWindowTitle(title_);
}

void TAlarmPanel::UpdateTip()
{
    QString tip = QStringLiteral("%1 (%2)").arg(Q(kAckText), QString::fromLatin1(kAckKeyName));
    const auto pending = tracker_.Pending();
    if (!pending.empty()) {
        tip += Q("\n\nЖдут квитирования:");
        for (const auto& p : pending)
            tip += QStringLiteral("\n") + Q(AlarmText(p.Condition));
    }
    const auto& recent = tracker_.Recent();
    if (!recent.empty()) {
        tip += Q("\n\nПоследние квитирования:");
        int shown = 0;
        for (const TAlarmAck& a : recent) {
            // shown counts from zero, so the loop stops after kTipAcks entries; Recent is newest
            // first, so those are the latest ones.
            if (shown++ == kTipAcks)
                break;
            const QString when =
                QDateTime::fromMSecsSinceEpoch(a.PcTimeMs).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
            QString covered = Q(a.Covered);
            // Covered holds one alarm per line; joining them with "; " keeps each acknowledgement
            // on a single tooltip line.
            covered.replace(QLatin1Char('\n'), QStringLiteral("; "));
            tip += QStringLiteral("\n%1 %2: %3").arg(when, Q(a.Login), covered);
        }
    }
    ack_->setToolTip(tip);
}

TAlarmPanel* AttachAlarmPanel(TMainForm& main, TGlobalState& state, ISettingsStore& store, IPrompt& prompt,
                              std::unique_ptr<IAlarmSound> sound)
{
    // The panel's QObject parent is the main window, which deletes it; callers keep the pointer
    // without owning it.
    return new TAlarmPanel(main, state, store, prompt, std::move(sound));
}

}  // namespace kestrel
