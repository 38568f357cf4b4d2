// Probe commands of the disk view's logic: the usage scanner, the volumes and the advice.

#include "DiskProbe.h"
#include "Probe.h"

#include "cleaning/DiskAdvice.h"
#include "cleaning/DiskScanner.h"
#include "platform/Json.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The kept tree is written as it is walked rather than built as one JSON value first: a scan with a
// small big-file limit keeps a node per file, and the output then dwarfs the scan itself. The layout is
// that of the other commands (two-space indentation), except that the indentation stops growing past
// kMaxIndent levels: a chain of folders thousands deep would otherwise be mostly spaces. Written with a
// stack of its own, never recursing per level.
class TreeWriter {
public:
    ~TreeWriter() { flush(); }

    void write(const DiskNode& root)
    {
        struct Frame {
            const DiskNode* node;
            size_t next;          // the child to write next
            size_t pathLength;    // of m_path when this node was opened
        };
        std::vector<Frame> stack;
        m_path = root.path();
        open(root, 0, true);
        stack.push_back({&root, 0, m_path.size()});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const int depth = static_cast<int>(stack.size() - 1) * 2;
            if (top.next == top.node->children.size()) {
                if (!top.node->children.empty())
                    newline(depth + 1);
                m_out += ']';
                newline(depth);
                m_out += '}';
                if (m_out.size() > (1 << 16))
                    flush();
                stack.pop_back();
                if (!stack.empty())
                    m_path.resize(stack.back().pathLength);
                continue;
            }
            const DiskNode& child = *top.node->children[top.next];
            if (top.next > 0)
                m_out += ',';
            ++top.next;
            newline(depth + 2);
            // The platform's join: exactly one "/" between, none doubled after a root of "/".
            m_path.resize(top.pathLength);
            while (m_path.size() > 1 && m_path.back() == '/')
                m_path.pop_back();
            if (m_path.empty() || m_path.back() != '/')
                m_path += '/';
            m_path += child.name;
            open(child, depth + 2, false);
            stack.push_back({&child, 0, m_path.size()});
        }
    }

    void flush()
    {
        std::fwrite(m_out.data(), 1, m_out.size(), stdout);
        m_out.clear();
    }

private:
    static constexpr int kMaxIndent = 64;

    // Everything of the node up to the opening of its "children".
    void open(const DiskNode& node, int depth, bool withTotal)
    {
        m_out += '{';
        field(depth, "name", Json::quote(node.name));
        field(depth, "path", Json::quote(m_path));
        field(depth, "isDirectory", node.isDirectory ? "true" : "false");
        field(depth, "size", std::to_string(node.size));
        field(depth, "fileCount", std::to_string(node.fileCount));
        field(depth, "looseBytes", std::to_string(node.looseBytes));
        field(depth, "looseCount", std::to_string(node.looseCount));
        field(depth, "otherBytes", std::to_string(node.otherBytes));
        field(depth, "otherCount", std::to_string(node.otherCount));
        field(depth, "unreadable", std::to_string(node.unreadable));
        field(depth, "pruned", node.pruned ? "true" : "false");
        if (withTotal)
            field(depth, "unreadableTotal", std::to_string(node.unreadableTotal()));
        newline(depth + 1);
        m_out += "\"children\": [";
    }

    void newline(int depth)
    {
        m_out += '\n';
        m_out.append(static_cast<size_t>(std::min(depth, kMaxIndent)) * 2, ' ');
    }

    // Every field but the last ("children") is followed by a comma.
    void field(int depth, const char* key, const std::string& value)
    {
        newline(depth + 1);
        m_out += '"';
        m_out += key;
        m_out += "\": ";
        m_out += value;
        m_out += ',';
    }

    std::string m_out;
    std::string m_path;
};

const char* kScanUsage = "disk-scan PATH [--big BYTES] [--threads N]";

int diskScan(const Probe::Args& args)
{
    std::string path;
    int64_t big = DiskScanner::defaultBigFile;
    int threads = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--big" || a == "--threads") {
            if (i + 1 >= args.size())
                return Probe::usageError(kScanUsage, a + " needs a value");
            const auto v = Probe::parseInteger(args[++i]);
            if (!v || *v < 0 || (a == "--threads" && *v > 4096))
                return Probe::usageError(kScanUsage, "bad value for " + a);
            if (a == "--big")
                big = *v;
            else
                threads = static_cast<int>(*v);
        } else if (!DiskProbe::takePath(path, a)) {
            return Probe::usageError(kScanUsage, "unexpected argument " + a);
        }
    }
    if (path.empty())
        return Probe::usageError(kScanUsage, "a path is needed");
    const auto root = DiskScanner::scan(path, big, {}, {}, threads);
    if (!root)
        return Probe::print(JsonValue::null());
    {
        TreeWriter writer;
        writer.write(*root);
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return 0;
}

int volumes(const Probe::Args& args)
{
    if (!args.empty())
        return Probe::usageError("volumes", "no arguments expected");
    JsonValue out = JsonValue::array();
    for (const auto& v : DiskScanner::volumes()) {
        JsonValue item = JsonValue::object();
        item.set("url", JsonValue::string(v.url));
        item.set("name", JsonValue::string(v.name));
        DiskProbe::setSpace(item, v);
        out.push(std::move(item));
    }
    return Probe::print(out);
}

int advice(const Probe::Args& args)
{
    bool isDirectory = false;
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (a == "--dir")
            isDirectory = true;
        else
            paths.push_back(a);
    }
    if (paths.empty())
        return Probe::usageError("advice [--dir] PATH...", "a path is needed");
    JsonValue out = JsonValue::array();
    for (const std::string& p : paths) {
        const DiskAdvice::Verdict v = DiskAdvice::verdict(p, isDirectory);
        JsonValue item = JsonValue::object();
        item.set("path", JsonValue::string(p));
        item.set("isDirectory", JsonValue::boolean(isDirectory));
        item.set("level", JsonValue::string(std::string(DiskAdvice::levelName(v.level))));
        item.set("color", JsonValue::string(std::string(DiskAdvice::colorName(v.level))));
        item.set("text", JsonValue::string(v.text));
        item.set("detail", JsonValue::string(v.detail));
        out.push(std::move(item));
    }
    return Probe::print(out);
}

const Probe::Registrar kScan({"disk-scan", kScanUsage,
                              "walks the folder and prints the kept tree (sizes are allocated bytes; --big is the "
                              "big-file limit, 50 MiB by default; --threads 1 walks on one thread in a fixed order, "
                              "0 or absent one per processor)",
                              diskScan});
const Probe::Registrar kVolumes({"volumes", "volumes", "the mounted volumes the disk view offers", volumes});
const Probe::Registrar kAdvice({"advice", "advice [--dir] PATH...",
                                "the disk advice for each path (--dir: the paths name folders)", advice});

}  // namespace
