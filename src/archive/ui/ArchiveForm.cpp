/*
 * Builds the archive window and the table model behind it. Reload turns the controls into a
 * TArchiveFilter, and the model uses it to read the first page from the service's current file.
 * Later pages are fetched on demand, keyed on the last row's time and Id. The window only hides on
 * close and lives as long as the main window, so its controls and rangeChosen_ carry over between
 * Open calls. Clock setting and access prompts are routed through TSetupCbActions and the main
 * form's prompt.
 */
#include "archive/ui/ArchiveForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "monitor/ui/MainForm.h"
#include "monitor/ui/QtText.h"
#include "protocol/Protocol.h"
#include "state/Cp1251.h"

namespace kestrel {

namespace {

// Length of the default range shown when the window opens.
constexpr std::int64_t kDayMs = 86'400'000;
const char* const kPcBasis = "Время ПК (время ЦБ с поправкой на его часы)";
const char* const kBlockBasis = "Время ЦБ (по часам каждого блока)";
// The index here matches kindBoxes_: the constructor builds the boxes in this order, and
// FilterFromControls maps box i to bit kKinds[i].second.
const std::array<std::pair<const char*, unsigned>, 6> kKinds{{{"Дуга", kKindArc},
                                                              {"Отказы", kKindFault},
                                                              {"Выходы", kKindOutputs},
                                                              {"Питание", kKindPower},
                                                              {"Меню", kKindMenu},
                                                              {"Сброс", kKindReset}}};

// Milliseconds are dropped, since the editors show whole seconds.
QDateTime ToQt(std::int64_t ms)
{
    const TEventData e = CivilFields(ms);
    return QDateTime(QDate(2000 + e.Year, e.Month, e.Day), QTime(e.Hours, e.Minutes, e.Seconds));
}

// The year is clamped to fit the uint8 field, so any year before 2000 becomes 2000 and any year
// after 2255 becomes 2255.
std::int64_t FromQt(const QDateTime& t)
{
    TEventData e;
    e.Year = static_cast<uint8_t>(std::clamp(t.date().year() - 2000, 0, 255));
    e.Month = static_cast<uint8_t>(t.date().month());
    e.Day = static_cast<uint8_t>(t.date().day());
    e.Hours = static_cast<uint8_t>(t.time().hour());
    e.Minutes = static_cast<uint8_t>(t.time().minute());
    e.Seconds = static_cast<uint8_t>(t.time().second());
    return DeviceTimeMs(e);
}

}  // namespace

// ------------------------------------------------------------------ model

TArchiveModel::TArchiveModel(QObject* parent) : QAbstractTableModel(parent) {}

// If the file cannot be opened, the model stays empty with atEnd_ set, so fetchMore never runs.
void TArchiveModel::Reset(const std::string& path, const TArchiveFilter& f)
{
    beginResetModel();
    filter_ = f;
    rows_.clear();
    atEnd_ = !reader_.Open(path);
    if (!atEnd_) {
        rows_ = reader_.Page(filter_, nullptr, kPage);
        // A full page leaves fetching open. With 200 rows the next fetchMore may return nothing,
        // and that call is what sets atEnd_.
        atEnd_ = rows_.size() < static_cast<size_t>(kPage);
    }
    endResetModel();
}

int TArchiveModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Six columns, matching the cases in headerData and data.
int TArchiveModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant TArchiveModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    // Column 0 shows the chosen basis and column 4 shows the other one, so both swap when the
    // basis changes.
    case 0: return Q(filter_.BlockTime ? "Время ЦБ" : "Время ПК");
    case 1: return Q("ЦБ");
    case 2: return Q("Код");
    case 3: return Q("Событие");
    case 4: return Q(filter_.BlockTime ? "Время ПК" : "Время ЦБ");
    default: return Q("Часы ЦБ, с");
    }
}

QVariant TArchiveModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const TArchiveEvent& e = rows_[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case 0: return Q(FormatCivilMs(TimelineMs(e, filter_.BlockTime)));
    case 1: return QStringLiteral("%1: %2").arg(e.CbAddress).arg(Q(e.CbName));
    case 2: return Q(EventCodeText(e.Event.Code));
    case 3: return Q(EventListText(e.Event));
    case 4:
        // In block-time mode, column 4 is left blank for events whose offset was unknown when they
        // were recorded.
        if (filter_.BlockTime && !e.OffsetKnown)
            return QString();
        return Q(FormatCivilMs(TimelineMs(e, !filter_.BlockTime)));
    default:
        // Milliseconds are shown as seconds with one decimal, so -2340 reads as -2.3.
        return e.OffsetKnown ? QString::number(static_cast<double>(e.OffsetMs) / 1000.0, 'f', 1) : QString();
    }
}

bool TArchiveModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !atEnd_; }

void TArchiveModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || atEnd_ || rows_.empty())
        return;
    // The keyset is the last row's time in the current basis plus its Id as a tie-breaker. The
    // reader continues after it, so no rows are re-read.
    const TKeyset after{TimelineMs(rows_.back(), filter_.BlockTime), rows_.back().Id};
    auto page = reader_.Page(filter_, &after, kPage);
    atEnd_ = page.size() < static_cast<size_t>(kPage);
    // An empty page inserts nothing; it only stops further fetches.
    if (page.empty())
        return;
    // New rows are appended. With 200 rows and a page of 150, the rows inserted are 200 to 349.
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    rows_.insert(rows_.end(), page.begin(), page.end());
    endInsertRows();
}

// ------------------------------------------------------------------ window

TArchiveForm::TArchiveForm(TGlobalState& state, TMainForm& main, TArchiveService& service, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), main_(main), service_(service)
{
    setObjectName(QStringLiteral("ArchiveForm"));
    setWindowTitle(Q("Архив событий"));
    resize(980, 600);
    // The form serves as the actions' view, so their prompts come back through AccessPrompt,
    // AskYesNo and Message below. Requests go through the main form's PostRequestAndWait.
    actions_ = std::make_unique<TSetupCbActions>(
        state, static_cast<ISetupCbView&>(*this), [this](const PostArgs& a) { return main_.PostRequestAndWait(a); });

    auto* top = new QVBoxLayout(this);
    auto* row1 = new QHBoxLayout;
    blockBox_ = new QComboBox(this);
    blockBox_->setObjectName(QStringLiteral("BlockBox"));
    row1->addWidget(new QLabel(Q("ЦБ:"), this));
    row1->addWidget(blockBox_);
    uirBox_ = new QSpinBox(this);
    uirBox_->setObjectName(QStringLiteral("UirBox"));
    // 0 is shown with the special text and is passed unchanged as the filter's Uir.
    uirBox_->setRange(0, kUirCount);
    uirBox_->setSpecialValueText(Q("все"));
    row1->addWidget(new QLabel(Q("УИР:"), this));
    row1->addWidget(uirBox_);
    // Every kind starts checked.
    for (size_t i = 0; i < kKinds.size(); ++i) {
        kindBoxes_[i] = new QCheckBox(Q(kKinds[i].first), this);
        kindBoxes_[i]->setChecked(true);
        row1->addWidget(kindBoxes_[i]);
    }
    row1->addStretch(1);
    top->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    fromBox_ = new QCheckBox(Q("с"), this);
    fromEdit_ = new QDateTimeEdit(this);
    toBox_ = new QCheckBox(Q("по"), this);
    toEdit_ = new QDateTimeEdit(this);
    for (QDateTimeEdit* e : {fromEdit_, toEdit_}) {
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    basisBox_ = new QComboBox(this);
    basisBox_->setObjectName(QStringLiteral("BasisBox"));
    // Index 0 is PC time and index 1 is block time. FilterFromControls and Open both test for
    // index 1.
    basisBox_->addItems({Q(kPcBasis), Q(kBlockBasis)});
    auto* reload = new QPushButton(Q("Обновить"), this);
    auto* save = new QPushButton(Q("Сохранить в файл"), this);
    row2->addWidget(fromBox_);
    row2->addWidget(fromEdit_);
    row2->addWidget(toBox_);
    row2->addWidget(toEdit_);
    row2->addWidget(basisBox_);
    row2->addWidget(reload);
    row2->addWidget(save);
    row2->addStretch(1);
    top->addLayout(row2);

    basisLine_ = new QLabel(this);
    basisLine_->setObjectName(QStringLiteral("BasisLine"));
    top->addWidget(basisLine_);

    model_ = new TArchiveModel(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("ArchiveTable"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setStretchLastSection(false);
    for (int c : {0, 4})
        table_->setColumnWidth(c, 170);
    table_->setColumnWidth(1, 110);
    table_->setColumnWidth(2, 45);
    table_->setColumnWidth(3, 330);
    top->addWidget(table_, 1);

    auto* row3 = new QHBoxLayout;
    countLine_ = new QLabel(this);
    enabledBox_ = new QCheckBox(Q("Вести архив"), this);
    enabledBox_->setObjectName(QStringLiteral("ArchiveEnabled"));
    setClock_ = new QPushButton(Q("Установить время ЦБ по ПК"), this);
    setClock_->setObjectName(QStringLiteral("SetClockFromPc"));
    auto* close = new QPushButton(Q("Закрыть"), this);
    close->setObjectName(QStringLiteral("bbClose"));
    row3->addWidget(countLine_, 1);
    row3->addWidget(setClock_);
    row3->addWidget(enabledBox_);
    row3->addWidget(close);
    top->addLayout(row3);
    // Close only hides the window, so the filter and the chosen range survive until the next Open.
    connect(close, &QPushButton::clicked, this, &QWidget::hide);

    connect(reload, &QPushButton::clicked, this, [this] {
        // Once the operator reloads, Open no longer resets the range to the last day.
        rangeChosen_ = true;
        Reload();
    });
    // A basis change reloads immediately, because the columns and the keyset order both depend on
    // it.
    connect(basisBox_, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(save, &QPushButton::clicked, this, &TArchiveForm::SaveClicked);
    connect(enabledBox_, &QCheckBox::clicked, this, &TArchiveForm::EnabledClicked);
    connect(setClock_, &QPushButton::clicked, this, &TArchiveForm::SetClockClicked);
}

TArchiveForm::~TArchiveForm() = default;

void TArchiveForm::FillBlocks()
{
    // The selection is kept by block address. If that block is gone, or nothing was chosen, the
    // box falls back to "все", whose data is 0.
    const int keep = blockBox_->currentData().toInt();
    blockBox_->clear();
    blockBox_->addItem(Q("все"), 0);
    for (int i = 0; i < state_.CbCount; ++i)
        if (const TCbData* cb = state_.Cb(i))
            blockBox_->addItem(QStringLiteral("%1: %2").arg(cb->Address.load()).arg(Q(U8(cb->Name))),
                               static_cast<int>(cb->Address.load()));
    const int at = blockBox_->findData(keep);
    blockBox_->setCurrentIndex(at < 0 ? 0 : at);
}

void TArchiveForm::Open()
{
    FillBlocks();
    enabledBox_->setChecked(service_.Enabled());
    // The service is flushed before any read of its file below.
    service_.Flush();
    if (!rangeChosen_) {
        // The last day of the archive (of the PC clock when it is empty).
        TArchiveReader r;
        // Stays at PC now unless the file opens and LatestMs replaces it, measured in the basis
        // currently selected.
        std::int64_t latest = service_.PcNowMs();
        if (r.Open(service_.CurrentPath()))
            r.LatestMs(basisBox_->currentIndex() == 1, latest);
        // The range covers the last day before latest, with no upper bound.
        fromEdit_->setDateTime(ToQt(latest - kDayMs));
        toEdit_->setDateTime(ToQt(latest));
        fromBox_->setChecked(true);
        toBox_->setChecked(false);
    }
    Reload();
    // Centred only when the window is not already shown, so one the operator moved stays where it
    // is.
    if (!isVisible())
        main_.CentreOnTileArea(this);  // where the program's other windows open
    show();
    raise();
    activateWindow();
}

TArchiveFilter TArchiveForm::FilterFromControls() const
{
    TArchiveFilter f;
    f.CbAddress = blockBox_->currentData().toInt();
    f.Uir = uirBox_->value();
    // kKindOther is always in the mask; the boxes only add their bits to it.
    f.Kinds = kKindOther;
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (kindBoxes_[i]->isChecked())
            f.Kinds |= kKinds[i].second;
    f.HasFrom = fromBox_->isChecked();
    f.FromMs = FromQt(fromEdit_->dateTime());
    f.HasTo = toBox_->isChecked();
    // The upper bound is widened to the end of its second, so 12:00:00 includes everything up to
    // 12:00:00.999.
    f.ToMs = FromQt(toEdit_->dateTime()) + 999;
    f.BlockTime = basisBox_->currentIndex() == 1;
    return f;
}

void TArchiveForm::Reload()
{
    const TArchiveFilter f = FilterFromControls();
    basisLine_->setText(Q(f.BlockTime ? kBlockBasis : kPcBasis));
    model_->Reset(service_.CurrentPath(), f);
    // "Нет событий" is shown only when the first page is empty.
    countLine_->setText(model_->rowCount() ? QString() : Q("Нет событий"));
}

// Returns -1 if the file cannot be opened, and otherwise whatever ExportCsv returns. SaveClicked
// treats any non-zero result as failure.
int TArchiveForm::Export(const QString& path, bool cp1251)
{
    TArchiveReader r;
    if (!r.Open(service_.CurrentPath()))
        return -1;
    return r.ExportCsv(path.toStdString(), FilterFromControls(), cp1251);
}

void TArchiveForm::SaveClicked()
{
    const QString csv = Q("CSV, UTF-8 (*.csv)");
    const QString txt = Q("Журнал, Windows-1251 (*.txt)");
    QString chosen;
    const QString path = QFileDialog::getSaveFileName(this, Q("Сохранить архив событий"), QString(),
                                                      csv + QStringLiteral(";;") + txt, &chosen);
    if (path.isEmpty())
        return;
    // The encoding follows the filter picked in the dialog, not the file's extension.
    if (Export(path, chosen == txt) != 0)
        Message("Невозможно сохранить данные!", "Архив событий", PromptIcon::Error);
}

void TArchiveForm::EnabledClicked(bool on)
{
    // Either way behind the code; refused, the box shows what holds.
    if (!AccessPrompt() || !service_.SetEnabled(on))
        enabledBox_->setChecked(service_.Enabled());
}

void TArchiveForm::SetClockClicked()
{
    // The block chosen in the list, else the one on screen.
    int cb = state_.ShownCb;
    const int address = blockBox_->currentData().toInt();
    // Address 0 ("все") skips the search, as does an address no block has, and both keep ShownCb.
    for (int i = 0; address && i < state_.CbCount; ++i)
        if (const TCbData* c = state_.Cb(i); c && c->Address == address)
            cb = i;
    // The block is resolved before the prompt, but the PC time is read only after it, so time
    // spent in the dialog does not age the value written.
    if (!AccessPrompt())
        return;
    const TEventData now = CivilFields(service_.PcNowMs());
    TClockChoice c;
    // List items count from zero, so month 1 is item 0 and day 1 is item 0.
    c.YearItem = YearItemFor(2000 + now.Year);
    c.MonthItem = now.Month - 1;
    c.DayItem = now.Day - 1;
    c.Hour = now.Hours;
    c.Minute = now.Minutes;
    c.Second = now.Seconds;
    actions_->WriteClock(cb, c);
    // Read back: the offset is measured anew from it.
    actions_->ReadClock(cb);
}

bool TArchiveForm::AccessPrompt()
{
    // Stay-on-top is switched off around the prompt and set back on afterwards, whatever it was
    // before.
    main_.SetStayOnTop(false);
    const bool ok = main_.Prompt().AccessPrompt();
    main_.SetStayOnTop(true);
    return ok;
}

bool TArchiveForm::AskYesNo(const std::string& text, const std::string& caption, PromptIcon icon)
{
    return main_.Prompt().AskYesNo(text, caption, icon);
}

void TArchiveForm::Message(const std::string& text, const std::string& caption, PromptIcon icon)
{
    main_.Prompt().Message(text, caption, icon);
}

TArchiveForm* AttachArchiveForm(TMainForm& main, TGlobalState& state, TArchiveService& service)
{
    // The main form is the Qt parent, so the form is destroyed with it. The callback registered
    // there opens the form.
    auto* form = new TArchiveForm(state, main, service, &main);
    main.SetArchiveForm(form, [form] { form->Open(); });
    return form;
}

}  // namespace kestrel
