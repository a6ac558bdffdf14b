// "Архив событий" against two blocks simulated in process behind the real
// port, protocol and acquisition thread: block 2's clock an hour ahead of
// the PC's, block 1's right. The timeline in PC time puts the events in the
// order they happened, in block time in the order the clocks say; block 2 is
// marked for its clock, and setting it from the PC clears the mark.
//
// The link is paced on a virtual clock, which is also the PC's clock here.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <fstream>

#include "SimBus.h"
#include "archive/ArchiveService.h"
#include "archive/ui/ArchiveForm.h"
#include "monitor/ui/MainForm.h"
#include "state/Cp1251.h"
#include "ui/SimAcquisition.h"
#include "ui/UiTestSupport.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr int kWaitMs = 20000;  // only a guard against a hang
// 2026-01-15 09:00 as the simulator counts (ms since 2000); the archive
// counts from 1970.
constexpr int64_t k1970To2000 = 946'684'800'000;
constexpr int64_t kStart2000 = (9511 * 86'400LL + 9 * 3600) * 1000;
constexpr int64_t kHourMs = 3'600'000;

struct YesPrompt final : IPrompt {
    bool AskYesNo(const std::string&, const std::string&, PromptIcon) override { return true; }
    void Message(const std::string&, const std::string&, PromptIcon) override {}
    bool ChangeCodeDialog(std::string&) override { return false; }
    bool AccessPrompt() override { return true; }
    bool ChooseConfigFile(std::string&) override { return false; }
};

sim::TSimCbOptions At(uint8_t address, int64_t clock2000)
{
    sim::TSimCbOptions o;
    o.Address = address;
    o.ClockStartMs2000 = clock2000;
    return o;
}

struct Rig {
    VirtualClock clock;
    sim::SimBus bus{clock};
    sim::TSimCb& sim1;
    sim::TSimCb& sim2;
    TGlobalState state;
    TempStore temp;
    YesPrompt prompt;
    std::unique_ptr<TArchiveService> service;
    std::unique_ptr<TMainForm> form;
    TArchiveForm* archive = nullptr;

    Rig() : sim1(bus.Attach(1, At(1, kStart2000))), sim2(bus.Attach(1, At(2, kStart2000 + kHourMs)))
    {
        for (sim::TSimCb* s : {&sim1, &sim2})
            s->ConfigureUir(5, true, true, 0, 1, 2, true, true, true);
    }
    ~Rig()
    {
        if (form)
            form->close();
    }

    int64_t PcNow() const { return k1970To2000 + kStart2000 + static_cast<int64_t>(clock.NowMs()); }

    bool Start()
    {
        TGlobalState seed;
        seed.CbCount = 2;
        if (!seed.EnsureAllocated(2))
            return false;
        for (int i = 0; i < 2; ++i) {
            TCbData& cb = *seed.Cb(i);
            cb.Name = W1251(i == 0 ? "ЦБ 1" : "ЦБ 2");
            cb.Address = static_cast<uint8_t>(i + 1);
            cb.PortNumber = 1;
            for (int u = 0; u < kUirCount; ++u) {
                cb.Uir[u].Present = 1;
                cb.Uir[u].Number = static_cast<uint8_t>(u + 1);
            }
            cb.Uir[4].PollEnabled = 1;
        }
        if (!temp.Seed(seed))
            return false;
        service = std::make_unique<TArchiveService>(state, *temp.store, temp.Path("data"), nullptr,
                                                    [this] { return PcNow(); });
        service->Start();
        form = std::make_unique<TMainForm>(state, *temp.store, prompt);
        archive = AttachArchiveForm(*form, state, *service);
        if (form->Startup(test::SimBusAcquisition(bus, clock)) != StartupResult::Continue)
            return false;
        form->show();
        return QTest::qWaitForWindowExposed(form.get()) && QTest::qWaitFor([this] {
            return state.Cb(0)->FirstPollPending == 0 && state.Cb(1)->FirstPollPending == 0;
        }, kWaitMs);
    }

    // The arcs on a UIR input archived so far, every block.
    int ArcsArchived()
    {
        service->Flush();
        TArchiveReader r;
        if (!r.Open(service->CurrentPath()))
            return 0;
        TArchiveFilter f;
        f.Kinds = kKindArc;
        int n = 0;
        for (const TArchiveEvent& e : r.Page(f, nullptr, 100))
            n += e.Event.Code >= 0xA1 && e.Event.Code <= 0xA3;
        return n;
    }

    // The table's rows of arcs on a UIR input (0xA1..0xA3): the block addresses.
    std::vector<int> ArcBlocks() const
    {
        std::vector<int> out;
        TArchiveModel* m = archive->Model();
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->Row(i).Event.Code >= 0xA1 && m->Row(i).Event.Code <= 0xA3)
                out.push_back(m->Row(i).CbAddress);
        return out;
    }
};

}  // namespace

class TestArchiveForm : public QObject {
    Q_OBJECT
private slots:
    void mergedOrderFollowsTheChosenClock();
};

void TestArchiveForm::mergedOrderFollowsTheChosenClock()
{
    Rig rig;
    QVERIFY(rig.Start());
    QVERIFY(rig.form->mmArchive->isVisible());

    // Block 2 first (its clock says an hour later), then block 1; each once
    // its queue was found empty, so the arcs are fresh and time the clocks.
    QVERIFY(QTest::qWaitFor([&] { return rig.state.Cb(0)->EventsDrained && rig.state.Cb(1)->EventsDrained; }, kWaitMs));
    QVERIFY(rig.sim2.RaiseArc(5, 1, 3, 1));
    QVERIFY(QTest::qWaitFor([&] { return rig.ArcsArchived() == 1; }, kWaitMs));
    const uint64_t between = rig.clock.NowMs();
    QVERIFY(QTest::qWaitFor([&] { return rig.clock.NowMs() > between + 2000; }, kWaitMs));
    QVERIFY(rig.sim1.RaiseArc(5, 2, 3, 1));
    QVERIFY(QTest::qWaitFor([&] { return rig.ArcsArchived() == 2; }, kWaitMs));

    // Block 2's clock is marked, in the status bar and the list.
    QVERIFY(QTest::qWaitFor([&] { return rig.form->ClockDriftLine()->isVisible(); }, kWaitMs));
    QCOMPARE(rig.form->ClockDriftLine()->text(), QStringLiteral("Часы расходятся с ПК: ЦБ 2"));
    QVERIFY(rig.form->CbList()->itemText(1).endsWith(QStringLiteral(" — часы расходятся")));
    QVERIFY(!rig.form->CbList()->itemText(0).contains(QStringLiteral("часы")));
    QVERIFY(rig.state.Cb(1)->ClockOffsetMs > kHourMs - 5000 && rig.state.Cb(1)->ClockOffsetMs <= kHourMs);

    // PC time: block 1's arc is the newer one.
    rig.form->mmArchive->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(rig.archive));
    QCOMPARE(rig.archive->BasisBox()->currentIndex(), 0);
    QVERIFY(rig.archive->BasisLine()->text().startsWith(QStringLiteral("Время ПК")));
    QCOMPARE(rig.ArcBlocks(), (std::vector<int>{1, 2}));
    QCOMPARE(rig.archive->Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Время ПК"));
    // The block's own time: block 2's stamp is an hour on.
    rig.archive->BasisBox()->setCurrentIndex(1);
    QVERIFY(rig.archive->BasisLine()->text().startsWith(QStringLiteral("Время ЦБ")));
    QCOMPARE(rig.ArcBlocks(), (std::vector<int>{2, 1}));

    // Filters: block 2 only; no arcs at all.
    rig.archive->BasisBox()->setCurrentIndex(0);
    rig.archive->BlockBox()->setCurrentIndex(rig.archive->BlockBox()->findData(2));
    rig.archive->Reload();
    QCOMPARE(rig.ArcBlocks(), (std::vector<int>{2}));
    for (int i = 0; i < rig.archive->Model()->rowCount(); ++i)
        QCOMPARE(rig.archive->Model()->Row(i).CbAddress, 2);
    rig.archive->BlockBox()->setCurrentIndex(0);
    rig.archive->KindBox(0)->setChecked(false);
    rig.archive->Reload();
    QVERIFY(rig.ArcBlocks().empty());
    rig.archive->KindBox(0)->setChecked(true);
    rig.archive->Reload();

    // The export in the timeline's order, oldest first: block 2's arc, then block 1's.
    const QString out = QString::fromStdString(rig.temp.Path("arcs.csv"));
    QCOMPARE(rig.archive->Export(out, false), 0);
    std::ifstream in(out.toStdString(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto a2 = text.find(",2,ЦБ 2,A1,"), a1 = text.find(",1,ЦБ 1,A2,");
    QVERIFY(a2 != std::string::npos && a1 != std::string::npos);
    QVERIFY(a2 < a1);

    // Block 2's clock set from the PC: the read-back clears the mark.
    rig.archive->BlockBox()->setCurrentIndex(rig.archive->BlockBox()->findData(2));
    rig.archive->SetClockButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return rig.state.Cb(1)->ClockDrift == 0; }, kWaitMs));
    QVERIFY(rig.state.Cb(1)->ClockOffsetMs < 2000 && rig.state.Cb(1)->ClockOffsetMs > -2000);
    QVERIFY(QTest::qWaitFor([&] { return !rig.form->ClockDriftLine()->isVisible(); }, kWaitMs));
    QVERIFY(!rig.form->CbList()->itemText(1).contains(QStringLiteral("часы")));
}

QTEST_MAIN(TestArchiveForm)
#include "tst_archive_form.moc"
