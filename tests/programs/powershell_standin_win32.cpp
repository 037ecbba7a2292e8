// Stand-in for PowerShell in the Windows build (wine has none): runs the three scripts the
// launcher sends and nothing else, and records each call as the sh stand-ins do, in
// %TV_STANDIN_LOG% (UTF-8): "call powershell", "arg ..." per argument, "env NAME=VALUE" for
// TV_LNK and TV_TARGET when set, "end".
//   shortcut:      writes a small text file at %TV_LNK% that names %TV_TARGET%
//   desktop query: prints %TV_STANDIN_DESKTOP% with a CRLF after it, as PowerShell does
//   folder picker: prints %TV_STANDIN_PICK%, or nothing as when the dialog is cancelled
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> env(const wchar_t* name) {
    wchar_t value[32768];
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring(value, n);
}

bool write_file(const std::wstring& path, const std::string& bytes, bool append) {
    const HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    CloseHandle(file);
    return ok;
}

void print(HANDLE to, const std::string& text) {
    DWORD n = 0;
    WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

int refuse(const std::string& what) {
    print(GetStdHandle(STD_ERROR_HANDLE), "powershell stand-in: not a call the launcher makes: " + what + "\r\n");
    return 2;
}

const wchar_t* shortcut_script =
    L"$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:TV_LNK); $s.TargetPath = $env:TV_TARGET; "
    L"$s.WorkingDirectory = Split-Path $env:TV_TARGET; $s.IconLocation = $env:TV_TARGET + ',0'; "
    L"$s.Description = 'Tolvan'; $s.Save()";
const wchar_t* desktop_script = L"[Environment]::GetFolderPath('Desktop')";
const wchar_t* picker_script =
    L"Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    L"$d.Description = 'Choose where to install Tolvan'; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }";

}  // namespace

int main() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(list + 1, list + count);

    std::string record = "call powershell\n";
    for (const auto& a : args) record += "arg " + utf8(a) + "\n";
    for (const wchar_t* name : {L"TV_LNK", L"TV_TARGET", L"TV_DIR"})
        if (auto value = env(name)) record += "env " + utf8(name) + "=" + utf8(*value) + "\n";
    record += "end\n";
    if (auto log = env(L"TV_STANDIN_LOG")) write_file(*log, record, true);

    const std::vector<std::wstring> fixed = {L"-NoProfile", L"-NonInteractive", L"-ExecutionPolicy", L"Bypass",
                                             L"-Command"};
    if (args.size() != 6 || !std::equal(fixed.begin(), fixed.end(), args.begin())) return refuse("arguments");
    const std::wstring& script = args[5];
    if (script == shortcut_script) {
        auto link = env(L"TV_LNK"), target = env(L"TV_TARGET");
        if (!link || !target) return refuse("shortcut without its paths");
        if (!write_file(*link, "shortcut\ntarget=" + utf8(*target) + "\n", false)) {
            print(GetStdHandle(STD_ERROR_HANDLE), "Exception calling \"Save\": unable to save shortcut \"" + utf8(*link) + "\".\r\n");
            return 1;
        }
        return 0;
    }
    if (script == desktop_script) {
        if (auto desktop = env(L"TV_STANDIN_DESKTOP"); desktop && !desktop->empty())
            print(GetStdHandle(STD_OUTPUT_HANDLE), utf8(*desktop) + "\r\n");
        return 0;
    }
    if (script == picker_script) {
        if (auto pick = env(L"TV_STANDIN_PICK"); pick && !pick->empty())
            print(GetStdHandle(STD_OUTPUT_HANDLE), utf8(*pick) + "\r\n");
        return 0;
    }
    return refuse(utf8(script));
}
