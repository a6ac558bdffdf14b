/*
 * Builds the dialog that starts and stops the embedded Modbus gateway, and the status-bar line
 * that reports it. StartGateway makes a fresh TGatewayModel and a TGatewayServer whose tick calls
 * the model's Pull, then records the enabled flag and the address in the settings store. A
 * one-second timer calls Refresh, which sets the buttons, the state text and the status line from
 * the server. At start-up, RestoreFromStore reruns the gateway when the store says it was enabled.
 */
#include "gateway/ui/GatewayForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "monitor/ui/MainForm.h"
#include "monitor/ui/QtText.h"

namespace kestrel {

std::string ClientsText(int n)
{
    // Russian plurals by the last two digits: 21 takes "клиент", 23 takes "клиента", and 12 and
    // 112 take "клиентов".
    const int tens = n % 100, ones = n % 10;
    const char* word = (tens >= 11 && tens <= 14) ? "клиентов" : ones == 1 ? "клиент" : (ones >= 2 && ones <= 4) ? "клиента" : "клиентов";
    return std::to_string(n) + " " + word;
}

TGatewayForm::TGatewayForm(TGlobalState& state, ISettingsStore& store, TMainForm& main, QWidget* parent)
    : QDialog(parent), state_(state), store_(store), main_(main)
{
    setObjectName(QStringLiteral("GatewayForm"));
    setWindowTitle(Q("Шлюз Modbus TCP"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Q("Адрес и порт:"), this), 0, 0);
    edListen = new QLineEdit(this);
    edListen->setObjectName(QStringLiteral("edListen"));
    grid->addWidget(edListen, 0, 1);
    lbState = new QLabel(this);
    lbState->setObjectName(QStringLiteral("lbState"));
    grid->addWidget(lbState, 1, 0, 1, 2);
    auto* row = new QHBoxLayout;
    bbStart = new QPushButton(Q("Запустить"), this);
    bbStart->setObjectName(QStringLiteral("bbStart"));
    bbStop = new QPushButton(Q("Остановить"), this);
    bbStop->setObjectName(QStringLiteral("bbStop"));
    bbClose = new QPushButton(Q("Закрыть"), this);
    bbClose->setObjectName(QStringLiteral("bbClose"));
    row->addWidget(bbStart);
    row->addWidget(bbStop);
    row->addStretch();
    row->addWidget(bbClose);
    grid->addLayout(row, 2, 0, 1, 2);
    connect(bbStart, &QPushButton::clicked, this, &TGatewayForm::bbStartClick);
    connect(bbStop, &QPushButton::clicked, this, &TGatewayForm::bbStopClick);
    connect(bbClose, &QPushButton::clicked, this, &QDialog::close);

    // Parented to the main window, not to this dialog, so it stays in the status bar while the
    // dialog is hidden.
    line_ = new QLabel(&main);
    line_->setObjectName(QStringLiteral("GatewayLine"));
    line_->setContentsMargins(0, 0, 8, 0);
    line_->hide();
    main.statusBar()->addPermanentWidget(line_);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &TGatewayForm::Refresh);
    timer_->start();

    std::string listen;
    if (store_.ReadRegString(kRegKeyGatewayListen, listen) == 0 && !listen.empty())
        listen_ = listen;
    edListen->setText(QString::fromStdString(listen_));
    Refresh();
}

TGatewayForm::~TGatewayForm() { StopGateway(); }

void TGatewayForm::Keep(bool enabled, const std::string& listen)
{
    store_.WriteRegString(kRegKeyGatewayEnabled, enabled ? "1" : "0");
    store_.WriteRegString(kRegKeyGatewayListen, listen);
}

bool TGatewayForm::StartGateway(const std::string& listen, std::string& why)
{
    gateway::TServerOptions o;
    // The address is checked before anything stops, so a bad entry leaves a running gateway as it
    // was.
    if (!gateway::ParseListen(listen, o)) {
        why = "Неверный адрес: нужно АДРЕС:ПОРТ, например 127.0.0.1:1502";
        return false;
    }
    // The old server is stopped and destroyed before its model is replaced, because its threads
    // and tick read that model.
    StopGateway();
    model_ = std::make_unique<gateway::TGatewayModel>(state_);
    auto* model = model_.get();
    // The tick captures a raw pointer, which stays valid because StopGateway frees the server
    // before the model.
    server_ = std::make_unique<gateway::TGatewayServer>(*model_, o, nullptr, [model] { model->Pull(); });
    if (!server_->Start(why)) {
        server_.reset();
        model_.reset();
        lastError_ = why;
        Refresh();
        return false;
    }
    listen_ = listen;
    lastError_.clear();
    Keep(true, listen_);
    Refresh();
    return true;
}

void TGatewayForm::StopGateway()
{
    if (server_)
        server_->Stop();
    // The server goes first, so no client thread or tick touches the model after it is freed.
    server_.reset();
    model_.reset();
}

void TGatewayForm::bbStartClick()
{
    std::string why;
    if (!StartGateway(edListen->text().trimmed().toStdString(), why))
        main_.Prompt().Message("Не удалось запустить шлюз Modbus TCP.\n" + why, "Внимание!", PromptIcon::Error);
}

void TGatewayForm::bbStopClick()
{
    StopGateway();
    // The address is kept and only marked disabled, so the next launch does not restart the
    // gateway but the field still shows it.
    Keep(false, listen_);
    Refresh();
}

void TGatewayForm::Refresh()
{
    const bool on = Running();
    bbStart->setEnabled(!on);
    bbStop->setEnabled(on);
    edListen->setEnabled(!on);
    if (on) {
        lbState->setText(Q("Работает на ") + QString::fromStdString(listen_) + Q(", клиентов: ") +
                         QString::number(Clients()));
        line_->setText(Q("Шлюз Modbus TCP: ") + QString::fromStdString(ClientsText(Clients())));
    } else if (!lastError_.empty()) {
        lbState->setText(Q("Не запущен: ") + QString::fromStdString(lastError_));
        line_->setText(Q("Шлюз Modbus TCP не запущен"));
    } else {
        lbState->setText(Q("Остановлен"));
    }
    // The status line hides only when the gateway is stopped without an error; the else branch
    // above leaves its text unchanged because it is hidden then.
    line_->setVisible(on || !lastError_.empty());
}

void TGatewayForm::Open()
{
    if (!main_.Prompt().AccessPrompt())
        return;
    Refresh();
    if (!isVisible())
        main_.CentreOnTileArea(this);
    show();
    raise();
    activateWindow();
}

void TGatewayForm::RestoreFromStore()
{
    // Since this runs from the event loop, the user may already have started the gateway by hand.
    if (Running())
        return;  // started by hand meanwhile
    std::string enabled;
    if (store_.ReadRegString(kRegKeyGatewayEnabled, enabled) != 0 || enabled != "1")
        return;
    std::string why;
    // listen_ was read from the store in the constructor.
    StartGateway(listen_, why);  // a failure shows in the status bar, not as a box at start-up
}

TGatewayForm* AttachGatewayForm(TMainForm& main, TGlobalState& state, ISettingsStore& store)
{
    auto* form = new TGatewayForm(state, store, main, &main);
    main.SetGatewayForm(form, [form] { form->Open(); });
    // Deferred to the event loop, so the restore runs after start-up has read the configuration.
    QTimer::singleShot(0, form, [form] { form->RestoreFromStore(); });
    return form;
}

}  // namespace kestrel
