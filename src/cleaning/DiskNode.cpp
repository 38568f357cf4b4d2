#include "cleaning/DiskNode.h"

#include <utility>

DiskNode::DiskNode(std::string name_, bool isDirectory_, std::weak_ptr<DiskNode> parent_,
                   std::optional<std::string> rootPath_)
    : name(std::move(name_)), isDirectory(isDirectory_), parent(std::move(parent_)),
      rootPath(rootPath_ ? std::make_unique<const std::string>(std::move(*rootPath_)) : nullptr)
{
}

DiskNode::~DiskNode()
{
    // Take deep trees apart with a loop: a chain of nested folders thousands deep would otherwise
    // recurse once per level.
    std::vector<std::shared_ptr<DiskNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::shared_ptr<DiskNode> node = std::move(pending.back());
        pending.pop_back();
        if (node.use_count() == 1) {
            for (auto& child : node->children)
                pending.push_back(std::move(child));
            node->children.clear();
        }
    }
}

std::string DiskNode::path() const
{
    // Climb to the first node that knows its path (or has no parent), then join the names downwards.
    std::vector<std::shared_ptr<const DiskNode>> chain;   // keeps the nodes alive while we read them
    const DiskNode* top = this;
    std::vector<const std::string*> names;
    while (!top->rootPath) {
        std::shared_ptr<const DiskNode> up = top->parent.lock();
        if (!up)
            break;
        names.push_back(&top->name);
        chain.push_back(std::move(up));
        top = chain.back().get();
    }
    std::string out = top->rootPath ? *top->rootPath : top->name;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // The platform's join: exactly one "/" between, none doubled after a root of "/".
        while (out.size() > 1 && out.back() == '/')
            out.pop_back();
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += **it;
    }
    return out;
}

int64_t DiskNode::unreadableTotal() const
{
    int64_t total = 0;
    std::vector<const DiskNode*> pending {this};
    while (!pending.empty()) {
        const DiskNode* node = pending.back();
        pending.pop_back();
        total += node->unreadable;
        for (const auto& child : node->children)
            pending.push_back(child.get());
    }
    return total;
}
