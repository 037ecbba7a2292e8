#include "support/small_disk.hpp"

#include <unistd.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvan::test {
namespace {

// Run by sh in the new namespace: $1 the folder, $2 the size, $3 the room, then the command. The
// working folder stays the folder underneath the mount, through which the content goes in and
// comes back out.
constexpr const char* script = R"(set -e
disk=$1 size=$2 room=$3
shift 3
cd "$disk"
mount -t tmpfs -o size="$size" tolvan-small-disk "$disk"
cp -a ./. "$disk"/
free=$(df -B1 --output=avail "$disk" | tail -n 1)
if [ "$free" -gt "$room" ]; then head -c $((free - room)) /dev/zero >"$disk/.filler" || true; fi
set +e
"$@"
status=$?
rm -f "$disk/.filler"
find . -mindepth 1 -delete
cp -a "$disk"/. .
exit $status
)";

}  // namespace

std::vector<std::string> on_small_disk(const std::filesystem::path& folder, std::size_t size, std::size_t room,
                                       const std::vector<std::string>& command) {
    // Root may mount in a namespace of mounts alone; anyone else needs a namespace of users too,
    // where they count as root.
    std::vector<std::string> line = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c", script, "sh",
                                     folder.string(), std::to_string(size), std::to_string(room)};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

std::optional<std::string> small_disk_unavailable() {
    static const std::optional<std::string> why = []() -> std::optional<std::string> {
        TempDir dir;
        const auto line = on_small_disk(dir.path(), 1 << 16, 0, {"true"});
        platform::SpawnOptions options;
        options.pipe_output = true;
        options.null_input = true;
        auto child = platform::spawn(line.front(), {line.begin() + 1, line.end()}, options);
        if (!child) return "unshare can't be started: " + child.error();
        const auto captured = platform::capture_output(*child);
        if (child->wait() != 0) return "a small file system can't be mounted here: " + captured.err;
        return std::nullopt;
    }();
    return why;
}

}  // namespace tolvan::test
