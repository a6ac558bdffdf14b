#pragma once
// "Архив событий": the archive of every block as one timeline, newest first,
// filtered by block, UIR, kind and time range, in PC time (each block's
// stamp corrected by its clock offset at the time) or in the blocks' own
// time. Rows come a page at a time from keyset queries, so a million
// records open as fast as a hundred.
#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveService.h"
#include "setup/SetupCbActions.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace kestrel {

class TMainForm;

class TArchiveModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPage = 200;
    explicit TArchiveModel(QObject* parent = nullptr);

    // Starts over with the file and the filter: the first page only.
    void Reset(const std::string& path, const TArchiveFilter& f);
    const TArchiveFilter& Filter() const { return filter_; }
    const TArchiveEvent& Row(int i) const { return rows_[static_cast<size_t>(i)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    TArchiveReader reader_;
    TArchiveFilter filter_;
    std::vector<TArchiveEvent> rows_;
    bool atEnd_ = true;
};

class TArchiveForm : public QWidget, private ISetupCbView {
    Q_OBJECT
public:
    TArchiveForm(TGlobalState& state, TMainForm& main, TArchiveService& service, QWidget* parent = nullptr);
    ~TArchiveForm() override;

    // Shows the window on the last day of the archive (the range is kept
    // while the window lives, once the operator changed it).
    void Open();
    // Reads the archive again with the filter of the controls.
    void Reload();
    // The filter the controls give.
    TArchiveFilter FilterFromControls() const;
    // The export of the rows the filter gives; 0 written.
    int Export(const QString& path, bool cp1251);

    TArchiveModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    QComboBox* BlockBox() const { return blockBox_; }
    QComboBox* BasisBox() const { return basisBox_; }
    QSpinBox* UirBox() const { return uirBox_; }
    QCheckBox* KindBox(int i) const { return kindBoxes_[static_cast<size_t>(i)]; }
    QCheckBox* FromBox() const { return fromBox_; }
    QDateTimeEdit* FromEdit() const { return fromEdit_; }
    QCheckBox* ToBox() const { return toBox_; }
    QDateTimeEdit* ToEdit() const { return toEdit_; }
    QLabel* BasisLine() const { return basisLine_; }
    QCheckBox* EnabledBox() const { return enabledBox_; }
    QPushButton* SetClockButton() const { return setClock_; }

private:
    bool AccessPrompt() override;
    MtzAnswer AskMtz() override { return MtzAnswer::Cancel; }
    bool AskYesNo(const std::string& text, const std::string& caption, PromptIcon icon) override;
    void Message(const std::string& text, const std::string& caption, PromptIcon icon) override;
    void FillBlocks();
    void SaveClicked();
    void EnabledClicked(bool on);
    void SetClockClicked();

    TGlobalState& state_;
    TMainForm& main_;
    TArchiveService& service_;
    std::unique_ptr<TSetupCbActions> actions_;
    TArchiveModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QComboBox* blockBox_ = nullptr;
    QComboBox* basisBox_ = nullptr;
    QSpinBox* uirBox_ = nullptr;
    std::array<QCheckBox*, 6> kindBoxes_{};
    QCheckBox* fromBox_ = nullptr;
    QDateTimeEdit* fromEdit_ = nullptr;
    QCheckBox* toBox_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QLabel* basisLine_ = nullptr;
    QLabel* countLine_ = nullptr;
    QCheckBox* enabledBox_ = nullptr;
    QPushButton* setClock_ = nullptr;
    bool rangeChosen_ = false;
};

// Builds the window, owned by the main window, and registers it there.
TArchiveForm* AttachArchiveForm(TMainForm& main, TGlobalState& state, TArchiveService& service);

}  // namespace kestrel
