#pragma once
// "Шлюз Modbus TCP" inside the utility: the same server as kestrel-gateway,
// on the utility's own acquisition, started and stopped behind the access
// code. Whether it runs and where it listens are kept in the settings
// store, so it comes back at the next start; the status bar says it is on
// and how many clients are connected.
#include <QDialog>
#include <memory>
#include <string>

#include "gateway/GatewayModel.h"
#include "gateway/GatewayServer.h"
#include "state/Model.h"
#include "state/SettingsStore.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kestrel {

class TMainForm;

inline const std::string kRegKeyGatewayEnabled = "Software\\KestrelUtilite\\GatewayEnabled";  // "1" or "0"
inline const std::string kRegKeyGatewayListen = "Software\\KestrelUtilite\\GatewayListen";    // ADDRESS:PORT

// "1 клиент", "2 клиента", "5 клиентов".
std::string ClientsText(int n);

class TGatewayForm : public QDialog {
    Q_OBJECT
public:
    TGatewayForm(TGlobalState& state, ISettingsStore& store, TMainForm& main, QWidget* parent = nullptr);
    ~TGatewayForm() override;

    // The menu item: the access code, then the window.
    void Open();
    // At start-up: runs again when the store says it ran.
    void RestoreFromStore();

    // Start on `listen` (ADDRESS:PORT) and keep it in the store; false with
    // the reason (a message box is the caller's).
    bool StartGateway(const std::string& listen, std::string& why);
    void StopGateway();
    bool Running() const { return server_ && server_->Running(); }
    int Clients() const { return server_ ? server_->Clients() : 0; }
    int BoundPort() const { return server_ ? server_->BoundPort() : -1; }

    QLineEdit* edListen = nullptr;
    QLabel* lbState = nullptr;
    QPushButton* bbStart = nullptr;
    QPushButton* bbStop = nullptr;
    QPushButton* bbClose = nullptr;
    // In the main window's status bar; hidden while the gateway is off.
    QLabel* StatusLine() const { return line_; }

public slots:
    void bbStartClick();
    void bbStopClick();
    // The state line and the status bar.
    void Refresh();

private:
    void Keep(bool enabled, const std::string& listen);

    TGlobalState& state_;
    ISettingsStore& store_;
    TMainForm& main_;
    std::unique_ptr<gateway::TGatewayModel> model_;
    std::unique_ptr<gateway::TGatewayServer> server_;
    std::string listen_ = "127.0.0.1:1502";
    std::string lastError_;
    QLabel* line_ = nullptr;
    QTimer* timer_ = nullptr;
};

// Builds the window, registers it with the main window and puts its line in
// the status bar; the gateway comes back once the event loop runs (after the
// start-up has read the configuration).
TGatewayForm* AttachGatewayForm(TMainForm& main, TGlobalState& state, ISettingsStore& store);

}  // namespace kestrel
