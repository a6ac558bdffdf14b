// The alarm in the main window, with a fake sound player: the button and
// the key, the title flash where nothing can be heard, the sound switch
// behind the access code.
#include <QAction>
#include <QToolBar>
#include <QtTest>

#include "alarm/ui/AlarmPanel.h"
#include "monitor/ui/Tiles.h"
#include "ui/UiTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Calls are recorded instead of played: Start sets playing and counts starts, so a test can tell a
// fresh start from a sound that simply keeps going. Setting available to false stands for a
// machine with no sound device, which the fixture uses to reach the title-flash path.
struct FakeSound final : IAlarmSound {
    bool available = true, playing = false;
    int starts = 0;
    bool Available() const override { return available; }
    void Start() override { playing = true, ++starts; }
    void Stop() override { playing = false; }
};

// A main window over one block past its first poll, without start-up; the
// alarm with a fake player, a fixed login and a fixed clock.
struct Fixture {
    TGlobalState state;
    TempStore temp;
    ScriptedPrompt prompt;
    TMainForm form{state, *temp.store, prompt};
    // Non-owning pointers. The FakeSound is moved into AttachAlarmPanel, and the fixture keeps
    // only this pointer to inspect it afterwards.
    FakeSound* sound = nullptr;
    TAlarmPanel* panel = nullptr;
    explicit Fixture(bool soundDevice = true)
    {
        state.RegKeyPassword = kRegKeyPassword;
        // Cleared so the block's conditions count at all: the alarm conditions test shows that
        // nothing is drawn while the first poll is still pending.
        Cb().FirstPollPending = 0;
        Cb().Uir[1].PollEnabled = 1;
        auto s = std::make_unique<FakeSound>();
        s->available = soundDevice;
        sound = s.get();
        panel = AttachAlarmPanel(form, state, *temp.store, prompt, std::move(s));
        // Fixed time and login, so the acknowledgement record compared below is exact:
        // 1'765'470'000'000 ms and "dispatcher".
        panel->Now = [] { return std::int64_t{1'765'470'000'000}; };
        panel->Login = [] { return std::string("dispatcher"); };
    }
    TCbData& Cb() { return *state.Shown(); }
    // Inserts the event at index 0, the newest position, and runs one status tick, so the panel
    // sees the condition at once. The tests also use it for non-arc codes such as 0xE2.
    void Arc(uint8_t code, uint8_t uir)
    {
        TEventData e;
        e.Code = code;
        e.UirAddress = uir;
        Cb().Events.InsertAt(e, 0);
        form.Timer1Timer();
    }
};
}  // namespace

class AlarmPanelTest : public QObject {
    Q_OBJECT
private slots:
    void acknowledgeSilencesButKeepsTheTiles_data();
    void acknowledgeSilencesButKeepsTheTiles();
    void titleFlashesWithoutASoundDevice();
    void soundSwitchNeedsTheAccessCode_data();
    void soundSwitchNeedsTheAccessCode();
};

// Rows for the three ways of acknowledging: 0 is the toolbar button, 1 is F9 on the main form, and
// 2 is F9 while another top-level window is active.
void AlarmPanelTest::acknowledgeSilencesButKeepsTheTiles_data()
{
    QTest::addColumn<int>("how");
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
    f.form.activateWindow();
    // The form must be the active window before any clicks, or F9 in row 1 would not reach it.
    QVERIFY(QTest::qWaitForWindowActive(&f.form));
    QAction* ack = f.panel->AckAction();
    QCOMPARE(ack->text(), QStringLiteral("Квитировать"));
    // With nothing pending, the action starts out disabled.
    QVERIFY(!ack->isEnabled());

    f.Arc(0xA1, 2);
    // A second tick that still shows the same arc must not restart the sound, so starts stays at
    // 1.
    f.form.Timer1Timer();
    QVERIFY(f.sound->playing);
    QCOMPARE(f.sound->starts, 1);
    if (how == 0) {
        QTest::mouseClick(f.form.ToolBar1()->widgetForAction(ack), Qt::LeftButton);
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
    QVERIFY(!ack->isEnabled());
    QCOMPARE(f.form.Tile(1)->ChStatus(1), 2);  // only a reset clears the tile
    QCOMPARE(f.panel->Tracker().Recent().front(),
             (TAlarmAck{1'765'470'000'000, "dispatcher", "ЦБ 1 (адрес 1): дуга, УИР 2, вход 1"}));
    QVERIFY(ack->toolTip().contains(QStringLiteral("dispatcher: ЦБ 1 (адрес 1): дуга, УИР 2, вход 1")));

    // After the acknowledgement, a tick with the same arc counts as covered. A different code
    // (0xA3) on the same UIR is a new condition and sounds again.
    f.form.Timer1Timer();
    QCOMPARE(f.sound->starts, 1);  // the same arc: silent
    f.Arc(0xA3, 2);
    QVERIFY(f.sound->playing);  // a new one: again
}

void AlarmPanelTest::titleFlashesWithoutASoundDevice()
{
    Fixture f(false);
    // The alarmed title is the normal title with a prefix, which the flash alternates with the
    // plain one.
    const QString title = f.form.windowTitle(), alarmed = QStringLiteral("ТРЕВОГА! ") + title;
    f.Cb().LinkLost = 1;
    f.form.Timer1Timer();
    QCOMPARE(f.sound->starts, 0);
    QCOMPARE(f.form.windowTitle(), alarmed);
    // Each wait allows up to 5 s. The title must go back to plain and then return to alarmed,
    // which shows it flashes rather than being set once.
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), title, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f.form.windowTitle(), alarmed, 5000);
    // Returns true because a condition is pending. The acknowledgement must stop the flash and
    // restore the plain title.
    QVERIFY(f.panel->Acknowledge());
    QVERIFY(!f.panel->Flashing());
    QCOMPARE(f.form.windowTitle(), title);
}

void AlarmPanelTest::soundSwitchNeedsTheAccessCode_data()
{
    QTest::addColumn<bool>("code");
    QTest::addColumn<bool>("yes");
    QTest::newRow("wrong code: no question") << false << false;
    QTest::newRow("code, then no") << true << false;
    QTest::newRow("code, then yes") << true << true;
}

void AlarmPanelTest::soundSwitchNeedsTheAccessCode()
{
    QFETCH(bool, code);
    QFETCH(bool, yes);
    // The sound ends up off only when the access code is accepted and the operator then answers
    // yes.
    const bool off = code && yes;
    Fixture f;
    f.prompt.accessPrompt = {code};
    f.prompt.yesNo = {yes};
    QVERIFY(f.form.mmAlarmSound->isVisible());
    QCOMPARE(f.form.mmAlarmSound->text(), QStringLiteral("Звук тревоги…"));
    f.form.mmAlarmSound->trigger();
    // Without an accepted code, the access prompt is the only line and no question is asked.
    std::vector<std::string> expected = {"access:"};
    if (code)
        expected.push_back("ask:Звук тревоги включён. Выключить его? Тревога будет видна только на экране.");
    QCOMPARE(f.prompt.Lines(), expected);
    QVERIFY(f.form.StayOnTop());

    // An alarm now: heard, or seen only.
    f.Arc(0xE2, 2);
    QCOMPARE(f.sound->playing, !off);
    QCOMPARE(f.panel->Flashing(), off);
    // The next run reads it back from the store.
    TGlobalState other;
    TMainForm otherForm(other, *f.temp.store, f.prompt);
    QCOMPARE(AttachAlarmPanel(otherForm, other, *f.temp.store, f.prompt, std::make_unique<FakeSound>())->SoundOn(), !off);
}

QTEST_MAIN(AlarmPanelTest)
#include "tst_alarm_panel.moc"
