// "Шлюз Modbus TCP" in the utility: behind the access code, started and
// stopped from its window, kept in the settings store and back at the next
// start, the status bar's count of clients; a real libmodbus client reads it.
#include <modbus.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "gateway/ui/GatewayForm.h"
#include "ui/UiTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;

// QtTest runs these slots in the order they are declared. Each slot builds its own store and Rig,
// so no state carries over between them.
class GatewayFormTest : public QObject {
    Q_OBJECT
private slots:
    void clientsText();
    void behindTheAccessCode();
    void startStopKeptAndCounted();
    void badAddressSaysSo();
    void comesBackAtTheNextStart();
};

namespace {
constexpr int kWaitMs = 10000;  // a guard against a hang only

// state, temp and prompt are declared before form, so they exist when form is built on them. The
// gateway window is attached once form is complete.
struct Rig {
    TGlobalState state;
    TempStore& temp;
    ScriptedPrompt prompt;
    ScriptedAcquisition acq;
    TMainForm form;
    TGatewayForm* gw = nullptr;
    explicit Rig(TempStore& t) : temp(t), form(state, *t.store, prompt)
    {
        gw = AttachGatewayForm(form, state, *t.store);
    }
    // This is true only if seeding the store and the form's startup with scripted acquisition both
    // succeed.
    bool Start() { return temp.Seed(state) && form.Startup(acq.Factory()) == StartupResult::Continue; }
    std::string Stored(const std::string& key)
    {
        // v starts empty, so a key the store never wrote compares equal to an empty string.
        std::string v;
        temp.store->ReadRegString(key, v);
        return v;
    }
};
}  // namespace

void GatewayFormTest::clientsText()
{
    // The cases cover each Russian plural form: 1 and 21 take one ending, 2, 4 and 22 another, and
    // 0, 5, 11, 14 and 112 a third. 11, 14 and 112 check that the teens take the third form even
    // though their last digit is 1, 2 or 4.
    const std::pair<int, const char*> cases[] = {{0, "0 клиентов"},  {1, "1 клиент"},     {2, "2 клиента"},
                                                 {4, "4 клиента"},   {5, "5 клиентов"},   {11, "11 клиентов"},
                                                 {14, "14 клиентов"}, {21, "21 клиент"},  {22, "22 клиента"},
                                                 {112, "112 клиентов"}};
    for (const auto& [n, text] : cases)
        QCOMPARE(ClientsText(n), std::string(text));
}

void GatewayFormTest::behindTheAccessCode()
{
    TempStore temp;
    Rig r(temp);
    QVERIFY(r.Start());
    QVERIFY(r.form.mmGateway->isVisible());
    QCOMPARE(r.form.mmGateway->text(), QStringLiteral("Шлюз Modbus TCP"));
    // Each accessPrompt list is the scripted answer to the access code. A refusal leaves the
    // window hidden, and an acceptance shows it.
    r.prompt.accessPrompt = {false};
    r.form.mmGateway->trigger();
    QVERIFY(!r.gw->isVisible());
    r.prompt.accessPrompt = {true};
    r.form.mmGateway->trigger();
    QVERIFY(r.gw->isVisible());
    // unexpected counts prompts the script did not plan for.
    QCOMPARE(r.prompt.unexpected, 0);
    QCOMPARE(r.gw->edListen->text(), QStringLiteral("127.0.0.1:1502"));
    QCOMPARE(r.gw->lbState->text(), QStringLiteral("Остановлен"));
    QVERIFY(!r.gw->StatusLine()->isVisible());
}

void GatewayFormTest::startStopKeptAndCounted()
{
    TempStore temp;
    Rig r(temp);
    QVERIFY(r.Start());
    r.form.show();
    // Port 0 lets the system pick a free port, which BoundPort then reports.
    r.gw->edListen->setText(QStringLiteral("127.0.0.1:0"));
    r.gw->bbStart->click();
    QVERIFY(r.gw->Running());
    QCOMPARE(r.Stored(kRegKeyGatewayEnabled), std::string("1"));
    QCOMPARE(r.Stored(kRegKeyGatewayListen), std::string("127.0.0.1:0"));
    QVERIFY(!r.gw->bbStart->isEnabled() && r.gw->bbStop->isEnabled());
    QVERIFY(r.gw->StatusLine()->isVisible());
    QCOMPARE(r.gw->StatusLine()->text(), QStringLiteral("Шлюз Modbus TCP: 0 клиентов"));

    modbus_t* c = modbus_new_tcp("127.0.0.1", r.gw->BoundPort());
    QVERIFY(c && modbus_connect(c) == 0);
    modbus_set_slave(c, 1);
    uint8_t served = 0;
    QCOMPARE(modbus_read_input_bits(c, 403, 1, &served), 1);
    QCOMPARE(served, uint8_t(1));  // the block of the store's file is served
    (void)QTest::qWaitFor([&] { return r.gw->StatusLine()->text() == QStringLiteral("Шлюз Modbus TCP: 1 клиент"); }, kWaitMs);
    QCOMPARE(r.gw->StatusLine()->text(), QStringLiteral("Шлюз Modbus TCP: 1 клиент"));
    QVERIFY2(r.gw->lbState->text().endsWith(QStringLiteral("клиентов: 1")), qPrintable(r.gw->lbState->text()));

    r.gw->bbStop->click();
    QVERIFY(!r.gw->Running());
    QCOMPARE(r.Stored(kRegKeyGatewayEnabled), std::string("0"));
    QVERIFY(!r.gw->StatusLine()->isVisible());
    // Stopping the gateway closed this client's connection, so libmodbus returns -1.
    QCOMPARE(modbus_read_input_bits(c, 403, 1, &served), -1);  // its connection went with it
    modbus_close(c);
    modbus_free(c);
}

void GatewayFormTest::badAddressSaysSo()
{
    TempStore temp;
    Rig r(temp);
    QVERIFY(r.Start());
    // There is no host part, so parsing the address fails. The gateway stays stopped, and the
    // enabled key is never written.
    r.gw->edListen->setText(QStringLiteral("1502"));
    r.gw->bbStart->click();
    QVERIFY(!r.gw->Running());
    QCOMPARE(r.prompt.Lines().back(),
             std::string("message:Не удалось запустить шлюз Modbus TCP.\nНеверный адрес: нужно АДРЕС:ПОРТ, например "
                         "127.0.0.1:1502"));
    QCOMPARE(r.prompt.log.back().caption, std::string("Внимание!"));
    QCOMPARE(r.Stored(kRegKeyGatewayEnabled), std::string(""));
}

void GatewayFormTest::comesBackAtTheNextStart()
{
    TempStore temp;
    // Enabled, together with a listen address, in the store makes the next startup start the
    // gateway on its own.
    QCOMPARE(temp.store->WriteRegString(kRegKeyGatewayEnabled, "1"), 0);
    QCOMPARE(temp.store->WriteRegString(kRegKeyGatewayListen, "127.0.0.1:0"), 0);
    Rig r(temp);
    QVERIFY(r.Start());
    QCOMPARE(r.gw->edListen->text(), QStringLiteral("127.0.0.1:0"));
    QVERIFY(QTest::qWaitFor([&] { return r.gw->Running(); }, kWaitMs));
    QVERIFY(r.gw->StatusLine()->isVisibleTo(&r.form));
}

QTEST_MAIN(GatewayFormTest)
#include "tst_gateway_form.moc"
