// The tree records' copies, comparisons and destruction, each walking the
// subtree with a heap stack of its own so that depth costs no stack.
#include <utility>
#include <vector>

#include "internal/photos/photos.h"

namespace photos {
namespace {

using Nodes = std::vector<CollectionNode>;

// Copies `from` into the empty `to`, level by level.
void CopyTree(const Nodes& from, Nodes& to) {
  std::vector<std::pair<const Nodes*, Nodes*>> pending = {{&from, &to}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    // Reserved whole, so the addresses of the copies stay put.
    target->reserve(source->size());
    for (const CollectionNode& node : *source) {
      target->push_back({node.ID, node.Name, node.Kind, {}});
    }
    for (size_t i = 0; i < source->size(); ++i) {
      if (!(*source)[i].Children.empty()) {
        pending.emplace_back(&(*source)[i].Children, &(*target)[i].Children);
      }
    }
  }
}

}  // namespace

CollectionNodes::CollectionNodes() = default;

CollectionNodes::CollectionNodes(std::vector<CollectionNode> nodes)
    : std::vector<CollectionNode>(std::move(nodes)) {}

CollectionNodes::CollectionNodes(const CollectionNodes& other)
    : std::vector<CollectionNode>() {
  CopyTree(other, *this);
}

CollectionNodes::CollectionNodes(CollectionNodes&& other) noexcept = default;

CollectionNodes& CollectionNodes::operator=(const CollectionNodes& other) {
  if (this != &other) {
    CollectionNodes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CollectionNodes& CollectionNodes::operator=(CollectionNodes&& other) noexcept {
  // The nodes replaced here are freed by their own children's destructors.
  std::vector<CollectionNode>::operator=(std::move(other));
  return *this;
}

CollectionNodes::~CollectionNodes() {
  // Every list of children is moved out of its node onto `pending` before
  // the node is freed, so each node dies with no children left.
  std::vector<Nodes> pending;
  const auto detach = [&pending](Nodes& nodes) {
    for (CollectionNode& node : nodes) {
      if (node.Children.empty()) continue;
      pending.push_back(std::move(static_cast<Nodes&>(node.Children)));
      node.Children.clear();
    }
  };
  detach(*this);
  while (!pending.empty()) {
    Nodes nodes = std::move(pending.back());
    pending.pop_back();
    detach(nodes);
  }
}

bool operator==(const CollectionNodes& a, const CollectionNodes& b) {
  std::vector<std::pair<const Nodes*, const Nodes*>> pending = {{&a, &b}};
  while (!pending.empty()) {
    const auto [left, right] = pending.back();
    pending.pop_back();
    if (left->size() != right->size()) return false;
    for (size_t i = 0; i < left->size(); ++i) {
      const CollectionNode& x = (*left)[i];
      const CollectionNode& y = (*right)[i];
      if (x.ID != y.ID || x.Name != y.Name || x.Kind != y.Kind) return false;
      pending.emplace_back(&x.Children, &y.Children);
    }
  }
  return true;
}

}  // namespace photos
