// The alarm in the main window, with a fake sound player: what starts and
// stops the sound, the button and the key, the title flash where nothing can
// be heard, and the sound switch behind the access code.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "alarm/ui/AlarmPanel.h"
#include "monitor/ui/Tiles.h"
#include "ui/UiTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
TEventData Ev(uint8_t code, uint8_t uir = 0)
{
    TEventData e;
    e.Code = code;
    e.UirAddress = uir;
    return e;
}

struct FakeSound final : IAlarmSound {
    bool available = true;
    bool playing = false;
    int starts = 0;
    bool Available() const override { return available; }
    void Start() override
    {
        playing = true;
        ++starts;
    }
    void Stop() override { playing = false; }
};

// A main window over one block past its first poll, without start-up, and
// the alarm attached with a fake player, a fixed login and a fixed clock.
struct Fixture {
    TGlobalState state;
    TempStore temp;
    ScriptedPrompt prompt;
    TMainForm form{state, *temp.store, prompt};
    FakeSound* sound = nullptr;
    TAlarmPanel* panel = nullptr;
    explicit Fixture(bool soundDevice = true)
    {
        state.RegKeyCfg = kRegKeyCfg;
        state.RegKeyPassword = kRegKeyPassword;
        Cb().FirstPollPending = 0;
        for (int u = 0; u < 6; ++u)
            Cb().Uir[static_cast<size_t>(u)].PollEnabled = 1;
        Attach(soundDevice);
    }
    void Attach(bool soundDevice)
    {
        auto s = std::make_unique<FakeSound>();
        s->available = soundDevice;
        sound = s.get();
        panel = AttachAlarmPanel(form, state, *temp.store, prompt, std::move(s));
        panel->Now = [] { return std::int64_t{1'765'470'000'000}; };
        panel->Login = [] { return std::string("dispatcher"); };
    }
    TCbData& Cb() { return *state.Shown(); }
    void Tick() { form.Timer1Timer(); }
    QToolButton* AckButton() { return qobject_cast<QToolButton*>(form.ToolBar1()->widgetForAction(panel->AckAction())); }
};
}  // namespace

class AlarmPanelTest : public QObject {
    Q_OBJECT
private slots:
    void buttonSitsBesideResetWithItsKey();
    void acknowledgeSilencesButKeepsTheTiles_data();
    void acknowledgeSilencesButKeepsTheTiles();
    void titleFlashesWithoutASoundDevice();
    void soundSwitchNeedsTheAccessCode_data();
    void soundSwitchNeedsTheAccessCode();
};

void AlarmPanelTest::buttonSitsBesideResetWithItsKey()
{
    Fixture f;
    QAction* ack = f.panel->AckAction();
    QCOMPARE(ack->text(), QStringLiteral("Квитировать"));
    QCOMPARE(ack->shortcut(), QKeySequence(Qt::Key_F9));
    QVERIFY2(ack->toolTip().startsWith(QStringLiteral("Квитировать (F9)")), qPrintable(ack->toolTip()));
    const QList<QAction*> bar = f.form.ToolBar1()->actions();
    // After the console's button (hidden but with the service key), before the block list.
    QCOMPARE(bar.indexOf(ack), bar.indexOf(f.form.ToolButton5) + 1);
    QCOMPARE(f.form.ToolBar1()->widgetForAction(bar.last()), static_cast<QWidget*>(f.form.CbList()));
    QVERIFY(bar.indexOf(ack) < bar.size() - 1);
    QVERIFY(f.AckButton());
    QCOMPARE(f.AckButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QVERIFY2(!ack->isEnabled(), "nothing to acknowledge");
    QVERIFY(f.form.mmAlarmSound->isVisible());
    QCOMPARE(f.form.mmAlarmSound->text(), QStringLiteral("Звук тревоги…"));
}

void AlarmPanelTest::acknowledgeSilencesButKeepsTheTiles_data()
{
    QTest::addColumn<int>("how");  // 0 button, 1 F9 in the main window, 2 F9 in another window
    QTest::newRow("button") << 0;
    QTest::newRow("F9") << 1;
    QTest::newRow("F9 in another window") << 2;
}

void AlarmPanelTest::acknowledgeSilencesButKeepsTheTiles()
{
    QFETCH(int, how);
    Fixture f;
    QWidget other;
    f.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.form));
    f.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    f.Tick();
    QVERIFY2(!f.sound->playing, "quiet block");

    f.Cb().Events.InsertAt(Ev(0xA1, 2), 0);
    f.Tick();
    QVERIFY(f.sound->playing);
    QCOMPARE(f.sound->starts, 1);
    QVERIFY(f.panel->AckAction()->isEnabled());
    QVERIFY(f.panel->AckAction()->toolTip().contains(QStringLiteral("ЦБ 1 (адрес 1): дуга, УИР 2, вход 1")));
    f.Tick();
    QCOMPARE(f.sound->starts, 1);

    if (how == 0) {
        QTest::mouseClick(f.AckButton(), Qt::LeftButton);
    } else if (how == 1) {
        QTest::keyClick(&f.form, Qt::Key_F9);
    } else {
        // The journal or a setup window in front: the key still works.
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTest::keyClick(&other, Qt::Key_F9);
    }
    QVERIFY(!f.sound->playing);
    QVERIFY(!f.panel->AckAction()->isEnabled());
    QCOMPARE(f.form.Tile(1)->ChStatus(1), 2);
    QCOMPARE(f.form.CbTile()->ArcStatus(), 1);  // no MTZ: the block's arc stays quiet
    QCOMPARE(f.panel->Tracker().Recent().size(), size_t(1));
    const TAlarmAck& a = f.panel->Tracker().Recent().front();
    QCOMPARE(a.PcTimeMs, std::int64_t{1'765'470'000'000});
    QCOMPARE(a.Login, std::string("dispatcher"));
    QCOMPARE(a.Covered, std::string("ЦБ 1 (адрес 1): дуга, УИР 2, вход 1"));
    QVERIFY(f.panel->AckAction()->toolTip().contains(QStringLiteral("dispatcher: ЦБ 1 (адрес 1): дуга, УИР 2, вход 1")));

    // The same arc on the next ticks: silent. A second arc: the sound again.
    f.Tick();
    QCOMPARE(f.sound->starts, 1);
    f.Cb().Events.InsertAt(Ev(0xA3, 5), 0);
    f.Tick();
    QVERIFY(f.sound->playing);
    QCOMPARE(f.sound->starts, 2);
    // A reset clears the tiles but not the sound: that waits for the operator.
    f.Cb().Events.InsertAt(Ev(0xD2), 0);
    f.Tick();
    QCOMPARE(f.form.Tile(4)->ChStatus(3), 1);
    QVERIFY(f.sound->playing);
}

void AlarmPanelTest::titleFlashesWithoutASoundDevice()
{
    Fixture f(false);
    const QString title = f.form.windowTitle();
    f.Cb().LinkLost = 1;
    f.Tick();
    QCOMPARE(f.sound->starts, 0);
    QVERIFY(f.panel->Flashing());
    QCOMPARE(f.form.windowTitle(), QStringLiteral("ТРЕВОГА! ") + title);
    // The flash timer turns it back and forth.
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), title, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), QStringLiteral("ТРЕВОГА! ") + title, 5000);
    QVERIFY(f.panel->Acknowledge());
    QVERIFY(!f.panel->Flashing());
    QCOMPARE(f.form.windowTitle(), title);
    QVERIFY2(!f.panel->Acknowledge(), "nothing waits any more");
}

void AlarmPanelTest::soundSwitchNeedsTheAccessCode_data()
{
    QTest::addColumn<bool>("code");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("soundOnAfter");
    QTest::newRow("wrong code: no question") << false << false << true;
    QTest::newRow("code, then no") << true << false << true;
    QTest::newRow("code, then yes") << true << true << false;
}

void AlarmPanelTest::soundSwitchNeedsTheAccessCode()
{
    QFETCH(bool, code);
    QFETCH(bool, yes);
    QFETCH(bool, soundOnAfter);
    Fixture f;
    f.prompt.accessPrompt = {code};
    f.prompt.yesNo = {yes};
    f.form.mmAlarmSound->trigger();
    QCOMPARE(f.prompt.unexpected, 0);
    std::vector<std::string> expected = {"access:"};
    if (code)
        expected.push_back("ask:Звук тревоги включён. Выключить его? Тревога будет видна только на экране.");
    QCOMPARE(f.prompt.Lines(), expected);
    QVERIFY(f.form.StayOnTop());
    QCOMPARE(f.panel->SoundOn(), soundOnAfter);

    // An alarm now: heard, or seen only.
    f.Cb().Events.InsertAt(Ev(0xE2, 3), 0);
    f.Tick();
    QCOMPARE(f.sound->playing, soundOnAfter);
    QCOMPARE(f.panel->Flashing(), !soundOnAfter);

    // The choice outlives the program: a new panel reads it back.
    std::string stored;
    f.temp.store->ReadRegString(kRegKeyAlarmSound, stored);
    QCOMPARE(stored, std::string(soundOnAfter ? (code && yes ? "1" : "") : "0"));
    TGlobalState other;
    ScriptedPrompt otherPrompt;
    TMainForm otherForm(other, *f.temp.store, otherPrompt);
    TAlarmPanel* again = AttachAlarmPanel(otherForm, other, *f.temp.store, otherPrompt, std::make_unique<FakeSound>());
    QCOMPARE(again->SoundOn(), soundOnAfter);

    // Switched back on with the code again.
    if (!soundOnAfter) {
        f.prompt.accessPrompt = {true};
        f.prompt.yesNo = {true};
        f.form.mmAlarmSound->trigger();
        QCOMPARE(f.prompt.Lines().back(), std::string("ask:Звук тревоги выключен. Включить его?"));
        QVERIFY(f.panel->SoundOn());
        QVERIFY(f.sound->playing);
        QVERIFY(!f.panel->Flashing());
    }
}

QTEST_MAIN(AlarmPanelTest)
#include "tst_alarm_panel.moc"
