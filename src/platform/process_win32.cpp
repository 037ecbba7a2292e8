#include "platform/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <fmt/format.h>
#include <memory>

#include "platform/command_line.hpp"
#include "platform/native_process.hpp"
#include "platform/path_text.hpp"
#include "platform/utf16.hpp"

namespace tolvan::platform {
namespace {

HANDLE handle_of(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

void close_handle(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

std::string last_error() { return system_error_text(GetLastError()); }

// The reading end of a new pipe as a C runtime descriptor, its writing end as an inheritable
// handle for the child.
bool make_pipe(int& read_fd, HANDLE& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    read_fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY);
    if (read_fd < 0) {
        CloseHandle(read_end);
        close_handle(write_end);
        return false;
    }
    return true;
}

HANDLE open_null(bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An inheritable copy of one of our standard handles; none when we have none.
HANDLE inheritable_copy(DWORD which) {
    const HANDLE ours = GetStdHandle(which);
    if (!usable(ours)) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

bool has_separator(std::wstring_view program) { return program.find_first_of(L"/\\") != std::wstring_view::npos; }

// A bare name is looked up on PATH alone (not in our own folder or the current one first), as
// an executable file with the name as given or with ".exe" or ".com" added.
std::expected<std::wstring, std::string> find_program(const std::wstring& program) {
    if (has_separator(program)) return program;
    const bool has_extension = std::filesystem::path(program).has_extension();
    std::vector<std::wstring> names;
    if (has_extension) names.push_back(program);
    names.push_back(program + L".exe");
    names.push_back(program + L".com");
    std::wstring path(32768, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty()) {
            for (const auto& name : names) {
                std::wstring candidate = folder;
                if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
                candidate += name;
                const DWORD attributes = GetFileAttributesW(candidate.c_str());
                if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
            }
        }
        start = end + 1;
    }
    return std::unexpected(system_error_text(ERROR_FILE_NOT_FOUND));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Our environment with the options' variables set on top, as the block CreateProcessW takes:
// sorted by name without regard to case, each entry NUL-terminated, one more NUL at the end.
std::wstring environment_block(const std::vector<std::pair<std::string, ProcessArg>>& overrides) {
    std::vector<std::pair<std::wstring, std::wstring>> wide;
    for (const auto& [name, value] : overrides) wide.emplace_back(to_utf16(name), value.system());
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            std::wstring_view entry(e);
            // Names of the hidden per-drive entries ("=C:=C:\...") begin with "=".
            const std::size_t eq = entry.find(L'=', 1);
            const std::wstring_view name = entry.substr(0, eq);
            const bool replaced = std::ranges::any_of(wide, [&](const auto& o) { return same_name(o.first, name); });
            if (!replaced) entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : wide) entries.push_back(name + L"=" + value);
    std::ranges::stable_sort(entries, [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.data(), static_cast<int>(a.find(L'=', 1)), b.data(),
                                    static_cast<int>(b.find(L'=', 1)), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

std::optional<int> exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return std::nullopt;
    return static_cast<int>(code);  // the bits of the unsigned code, as the callers read them back
}

// The job of the children that end with us: it is never closed by hand, so the system closes it
// when this process ends, and the last handle's close ends every process in it. None when the
// system would not make one.
HANDLE tied_children_job() {
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

}  // namespace

void close_descriptor(int& fd) {
    if (fd >= 0) _close(fd);
    fd = -1;
}

void release_process(std::intptr_t& process) {
    if (process) CloseHandle(reinterpret_cast<HANDLE>(process));
    process = 0;
}

std::optional<int> Child::try_wait() {
    if (exit_code_ || !process_) return exit_code_;
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) exit_code_ = exit_code_of(process);
    return exit_code_;
}

std::expected<std::optional<int>, std::string> Child::poll_exit() {
    if (exit_code_ || !process_) return exit_code_;
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    const DWORD waited = WaitForSingleObject(process, 0);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
        const DWORD error = GetLastError();
        return std::unexpected(fmt::format("{} (os error {})", system_error_text(error), error));
    }
    exit_code_ = static_cast<int>(code);
    return exit_code_;
}

int Child::wait() {
    if (!exit_code_ && process_) {
        const HANDLE process = reinterpret_cast<HANDLE>(process_);
        if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) exit_code_ = exit_code_of(process);
        if (!exit_code_) exit_code_ = -1;
    }
    return exit_code_.value_or(-1);
}

CapturedOutput capture_output(Child& child) {
    // Anonymous pipes cannot be waited on together. Each is asked how much it holds and read only
    // that far, so neither read blocks while the child fills the other; no thread is needed, so
    // none can fail to start.
    CapturedOutput captured;
    struct Stream {
        int fd;
        std::string* into;
    } streams[2] = {{child.take_output_fd(), &captured.out}, {child.take_error_fd(), &captured.err}};
    char buffer[65536];
    for (;;) {
        bool open = false, read_any = false;
        for (Stream& s : streams) {
            if (s.fd < 0) continue;
            DWORD waiting = 0, n = 0;
            const HANDLE pipe = handle_of(s.fd);
            const bool alive = PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) &&
                               (waiting == 0 || ReadFile(pipe, buffer, std::min<DWORD>(waiting, sizeof buffer), &n, nullptr));
            if (!alive) {
                // Every writer has closed its end, or the pipe broke: this stream is over.
                close_descriptor(s.fd);
                continue;
            }
            open = true;
            if (n > 0) {
                s.into->append(buffer, n);
                read_any = true;
            }
        }
        if (!open) break;
        if (!read_any) Sleep(1);
    }
    return captured;
}

std::expected<Child, std::string> start_child(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                              const SpawnOptions& options) {
    auto found = find_program(program.system());
    if (!found) return std::unexpected(found.error());
    std::vector<std::wstring> words;
    for (const ProcessArg& arg : args) words.push_back(arg.system());
    std::wstring command_line = windows_command_line(*found, words, options.verbatim_args);
    std::wstring environment = environment_block(options.env);
    std::optional<std::wstring> folder;
    if (options.working_dir) folder = system_text(*options.working_dir);

    // The child's three standard handles, and nothing else of ours, are inherited.
    int out_read = -1, err_read = -1;
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    auto fail = [&](std::string why) {
        close_descriptor(out_read);
        close_descriptor(err_read);
        for (HANDLE* h : {&in, &out, &err}) close_handle(*h);
        return std::unexpected(std::move(why));
    };
    in = options.null_input ? open_null(false) : inheritable_copy(STD_INPUT_HANDLE);
    if (options.pipe_output) {
        if (!make_pipe(out_read, out) || !make_pipe(err_read, err)) return fail(last_error());
    } else if (options.null_output) {
        out = open_null(true);
        err = open_null(true);
    } else {
        out = inheritable_copy(STD_OUTPUT_HANDLE);
        err = inheritable_copy(STD_ERROR_HANDLE);
    }

    std::vector<HANDLE> inherited;
    for (HANDLE h : {in, out, err})
        if (usable(h)) inherited.push_back(h);

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = usable(in) ? in : nullptr;
    info.StartupInfo.hStdOutput = usable(out) ? out : nullptr;
    info.StartupInfo.hStdError = usable(err) ? err : nullptr;

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto attributes = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(last_error());
    if (!inherited.empty() &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        return fail(last_error());
    }
    info.lpAttributeList = list;

    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.no_window) flags |= CREATE_NO_WINDOW;
    // Suspended until it is in the job, so that nothing it starts escapes the job.
    if (options.end_with_parent) flags |= CREATE_SUSPENDED;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessW(found->c_str(), command_line.data(), nullptr, nullptr, !inherited.empty(), flags,
                                   environment.data(), folder ? folder->c_str() : nullptr, &info.StartupInfo,
                                   &started);
    const DWORD error = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    for (HANDLE* h : {&in, &out, &err}) close_handle(*h);
    if (!ok) {
        close_descriptor(out_read);
        close_descriptor(err_read);
        return std::unexpected(system_error_text(error));
    }
    if (options.end_with_parent) {
        // Where the system refuses the job, the child runs all the same, as it would without it.
        if (const HANDLE job = tied_children_job()) (void)AssignProcessToJobObject(job, started.hProcess);
        ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    return Child(static_cast<int>(started.dwProcessId), out_read, err_read,
                 reinterpret_cast<std::intptr_t>(started.hProcess));
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
    DWORD n = 0;
    if (ReadFile(handle_of(fd_), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return n;
    const DWORD error = GetLastError();
    // Every writer has closed its end: the end of the stream.
    if (error == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(system_error_text(error));
}

// Windows runs a file by its name; there is no permission to add.
void mark_executable(const std::filesystem::path&) {}

}  // namespace tolvan::platform
