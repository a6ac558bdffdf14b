/*
 * Loads the configuration path, the configuration file, the fast-link choices and the access code
 * at start-up, and leads the operator through each failure with prompts. RunStartupLoad sets the
 * store keys, then branches on the code LoadSettings returns: -1 goes to FindConfigPath, -3 to
 * RecoverAccessCode, and -4 ends the run. Both recovery paths store what the operator chose and
 * run LoadSettings again; FindConfigPath passes a -3 from that rerun on to RecoverAccessCode. Each
 * path gives its caller Continue or Exit. A later code change checks the old code against the
 * stored code or the master code.
 */
#include "state/Access.h"
#include "state/FastLinkSettings.h"

#include <iostream>

#include "state/ConfigFile.h"
#include "state/Cp1251.h"
#include "state/FileIo.h"

namespace kestrel {

namespace {

// The operator's texts, exactly as the program shows them.
constexpr const char* kAskNewCfg = "Ошибка чтения данных из файла конфигурации! Создать новый файл?";
constexpr const char* kCapCfgRead = "Ошибка чтения конфигурации.";
constexpr const char* kMsgNewCfgFailed = "Ошибка создания нового файла конфигурации";
constexpr const char* kCapNewCfgFailed = "Ошибка чтения конфигурации";

constexpr const char* kMsgWrongOld = "Неверный старый пароль";
constexpr const char* kMsgMismatch = "Не совпадает новый пароль с подтверждением нового пароля";
constexpr const char* kCapNewCode = "Ошибка создания нового пароля";

constexpr const char* kMsgCodeNotSaved = "Ошибка записи данных в реестр. Пароль не был сохранен.";
constexpr const char* kMsgRegWriteExit = "Ошибка записи данных в реестр. Приложение будет закрыто.";
constexpr const char* kCapRegistry = "Ошибка работы с реестром";

constexpr const char* kAskNewCode = "Ошибка чтения пароля. Создать новый пароль?";
constexpr const char* kCapCodeRead = "Ошибка чтения пароля.";
constexpr const char* kMsgCodeExit = "Ошибка чтения пароля. Приложение будет закрыто.";
constexpr const char* kCapCodeExit = "Ошибка чтения пароля";
constexpr const char* kMsgCodeExitAfterReload = "Ошибка чтения пароля. Приложение будет закрыто";

constexpr const char* kMsgCfgUnreadable = "Ошибка чтения из файла конфигурации";
constexpr const char* kCapCfgUnreadable = "Ошибка получения конфигурации";

constexpr const char* kAskFindCfg = "Ошибка открытия файла конфигурации. Попробуете найти его самостоятельно?";
constexpr const char* kCapFindCfg = "Ошибка открытия файла конфигурации.";
constexpr const char* kAskCreateCfg = "Файл конфигурации не найден. Создать новый?";
constexpr const char* kCapCreateCfg = "Ошибка открытия файла конфигурации";
constexpr const char* kMsgCfgOpen = "Ошибка открытия файла конфигурации.";

// The relative name stored when the operator does not look for the file.
constexpr const char* kFallbackCfgPath = "1.cfg";

// Copies the path's UTF-8 bytes into a plain string, since char8_t text cannot be written to
// std::cerr as it is.
std::string ShowPath(const std::filesystem::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A file already in the new file's place is never lost: its bytes are kept
// beside it first, and standard error says where. False when no copy could
// be made; the file must then stay as it is.
bool KeepWhatIsThere(const std::string& pathUtf8)
{
    const std::filesystem::path native = NativePath(pathUtf8);
    const TKeptCopy kept = KeepCopyBeforeReplacing(native);
    // NoFile means there is nothing to keep, so writing may go on. Kept means a copy exists, and
    // the message says whether the old file was readable and where the copy is. Failed falls
    // through to the refusal below.
    switch (kept.result) {
    case KeepCopyResult::NoFile:
        return true;
    case KeepCopyResult::Kept:
        std::cerr << "kestrel-utilite: " << ShowPath(native)
                  << (kept.damaged ? " cannot be read as a configuration" : " holds a configuration")
                  << " and is replaced by a new one; its bytes are kept in " << ShowPath(kept.copy) << std::endl;
        return true;
    case KeepCopyResult::Failed:
        break;
    }
    std::cerr << "kestrel-utilite: no new configuration is written over " << ShowPath(native)
              << ", since no copy of it could be kept: " << kept.reason << std::endl;
    return false;
}

}  // namespace

// Returns -1 when the store has no configuration path, -4 when the file could not be read and no
// new one was made (declined or failed), -3 when no access code is stored, and 0 otherwise. The
// path is read first because ReadConfigFile reads the file it names. The fast-link choices come
// after the file, so their loop covers CbCount as it stands after the read.
int LoadSettings(TGlobalState& state, ISettingsStore& store, IPrompt& prompt)
{
    if (store.ReadRegPath(state.RegKeyCfg, state.CfgFilePath) != 0)
        return -1;
    if (ReadConfigFile(state) != 0) {
        if (!prompt.AskYesNo(kAskNewCfg, kCapCfgRead, PromptIcon::Warning))
            return -4;
        // The new file's path is stored before the write; a failed store write is not treated as
        // an error here.
        state.CfgFilePath = kNewCfgPath;
        (void)store.WriteRegPath(state.RegKeyCfg, state.CfgFilePath);
        // The || stops at a failed copy, so WriteConfigFile never runs over a file whose bytes
        // could not be kept.
        if (!KeepWhatIsThere(state.CfgFilePath) || WriteConfigFile(state) != 0) {
            prompt.Message(kMsgNewCfgFailed, kCapNewCfgFailed, PromptIcon::Warning);
            return -4;
        }
    }
    LoadFastLinkSettings(state, store);
    // Read last: a -3 means the path and the file are in place and only the code is missing.
    if (store.ReadRegString(state.RegKeyPassword, state.AccessCode) != 0)
        return -3;
    return 0;
}

bool AccessCodeAccepted(const TGlobalState& state, const std::string& typed)
{
    // The master code is accepted alongside the operator's code.
    return typed == state.AccessCode || typed == state.MasterCode;
}

std::vector<TPromptMessage> ValidateCodeChange(const TGlobalState& state, const std::string& oldCode,
                                               const std::string& newCode, const std::string& confirm)
{
    // Both checks run, so a wrong old code and a mismatch give two messages; an empty list means
    // the change may go ahead.
    std::vector<TPromptMessage> msgs;
    if (!AccessCodeAccepted(state, oldCode))
        msgs.push_back({kMsgWrongOld, kCapNewCode, PromptIcon::Error});
    if (newCode != confirm)
        msgs.push_back({kMsgMismatch, kCapNewCode, PromptIcon::Error});
    return msgs;
}

// Returns false only when the dialog is cancelled; a failed store write still returns true.
bool ChangeAccessCode(TGlobalState& state, ISettingsStore& store, IPrompt& prompt)
{
    std::string code;
    if (!prompt.ChangeCodeDialog(code))
        return false;
    // In force at once, whatever happens to the stored copy.
    state.AccessCode = code;
    if (store.WriteRegString(state.RegKeyPassword, state.AccessCode) != 0)
        prompt.Message(kMsgCodeNotSaved, kCapRegistry, PromptIcon::Error);
    return true;
}

StartupResult RecoverAccessCode(TGlobalState& state, ISettingsStore& store, IPrompt& prompt)
{
    // Every refusal or failure below ends with a message and Exit; only a stored new code that
    // then reloads cleanly gives Continue.
    if (!prompt.AskYesNo(kAskNewCode, kCapCodeRead, PromptIcon::Error)) {
        prompt.Message(kMsgCodeExit, kCapCodeExit, PromptIcon::Error);
        return StartupResult::Exit;
    }
    // AccessCode holds the recovery code while the dialog is open, not the unreadable stored
    // value.
    state.AccessCode = W1251(kRecoveryCode);
    std::string code;
    if (!prompt.ChangeCodeDialog(code)) {
        prompt.Message(kMsgCodeExit, kCapCodeExit, PromptIcon::Error);
        return StartupResult::Exit;
    }
    state.AccessCode = code;
    if (store.WriteRegString(state.RegKeyPassword, state.AccessCode) != 0) {
        prompt.Message(kMsgRegWriteExit, kCapRegistry, PromptIcon::Error);
        return StartupResult::Exit;
    }
    // A full reload after storing the code; any negative result, a second -3 included, exits
    // rather than asking again.
    if (LoadSettings(state, store, prompt) < 0) {
        prompt.Message(kMsgCodeExitAfterReload, kCapCodeRead, PromptIcon::Error);
        return StartupResult::Exit;
    }
    return StartupResult::Continue;
}

StartupResult FindConfigPath(TGlobalState& state, ISettingsStore& store, IPrompt& prompt)
{
    std::string path;
    if (prompt.AskYesNo(kAskFindCfg, kCapFindCfg, PromptIcon::Error)) {
        std::string chosen = state.CfgFilePath;
        bool picked = false;
        // The chooser repeats until it returns a path PathKeptWhole accepts or is cancelled; each
        // rejection puts the stored path back as the proposal.
        while (prompt.ChooseConfigFile(chosen)) {
            if (PathKeptWhole(chosen)) {
                picked = true;
                break;
            }
            prompt.Message(kMsgPathNotKept, kCapAttention, PromptIcon::Warning);
            chosen = state.CfgFilePath;
        }
        // Cancelling the chooser still offers a new file under the fallback name; declining that
        // too ends the run.
        if (picked) {
            path = chosen;
        } else if (prompt.AskYesNo(kAskCreateCfg, kCapCreateCfg, PromptIcon::Warning)) {
            path = kFallbackCfgPath;
        } else {
            return StartupResult::Exit;
        }
    } else {
        // Not looking for the file takes the fallback name without a further question.
        path = kFallbackCfgPath;
    }
    state.CfgFilePath = path;
    // LoadSettings takes the path from the store, not from state, so a failed write exits here
    // instead of reloading the old path.
    if (store.WriteRegPath(state.RegKeyCfg, state.CfgFilePath) != 0) {
        prompt.Message(kMsgRegWriteExit, kCapRegistry, PromptIcon::Error);
        return StartupResult::Exit;
    }
    const int rc = LoadSettings(state, store, prompt);
    // On a clean machine the file is in place now and only the access code
    // is missing: the recovery the first LoadSettings would have run.
    if (rc == -3)
        return RecoverAccessCode(state, store, prompt);
    // Any other negative code (-1 or -4 on this reload) exits.
    if (rc < 0) {
        prompt.Message(kMsgCfgOpen, kMsgCfgOpen, PromptIcon::Error);
        return StartupResult::Exit;
    }
    return StartupResult::Continue;
}

StartupResult RunStartupLoad(TGlobalState& state, ISettingsStore& store, IPrompt& prompt)
{
    state.RegKeyCfg = kRegKeyCfg;
    state.RegKeyPassword = kRegKeyPassword;
    // AccessCode holds the master code until LoadSettings reads the stored one.
    state.AccessCode = state.MasterCode;
    switch (LoadSettings(state, store, prompt)) {
    case 0:
        return StartupResult::Continue;
    case -1:
        return FindConfigPath(state, store, prompt);
    case -3:
        return RecoverAccessCode(state, store, prompt);
    case -4:
        prompt.Message(kMsgCfgUnreadable, kCapCfgUnreadable, PromptIcon::Error);
        return StartupResult::Exit;
    default:
        return StartupResult::Continue;
    }
}

}  // namespace kestrel
