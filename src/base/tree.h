#pragma once

// Height-balanced (AVL) search tree. Keys are ordered by their own `<` and
// `>`; lookup matches with `==`. Values are copied in with their own
// assignment. Nothing here locks: the owner of a tree guards it.
//
// A removal of a node with two children moves the successor's key and data
// into that node, so no iterator or pointer into a node survives a removal.

template <class Key, class Data>
class Tree {
public:
  class Node : public Data {
  public:
    Node* parent;
    Node* left;
    Node* right;
    int balance;  // height(right) - height(left)
    Key key;

    explicit Node(const Key& k) : Data(), parent(nullptr), left(nullptr), right(nullptr), balance(0), key(k) {}
    // Frees the whole subtree below, so deleting the root frees the tree.
    virtual ~Node() {
      delete left;
      delete right;
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
  };

  class Iterator {
  public:
    Node* node;  // null at the end position

    Iterator() : node(nullptr) {}
    Iterator(Node* n) : node(n) {}
    Iterator(const Iterator& other) : node(other.node) {}
    virtual ~Iterator() {}
    Iterator& operator=(const Iterator& other) {
      node = other.node;
      return *this;
    }
    bool operator==(const Iterator& other) const { return node == other.node; }
    bool operator!=(const Iterator& other) const { return node != other.node; }
    Node* operator->() const { return node; }
    Iterator& operator++() {
      node = next(node);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before(*this);
      node = next(node);
      return before;
    }

  private:
    static Node* next(Node* n) {
      if (!n) return nullptr;
      if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
        return n;
      }
      while (n->parent && n == n->parent->right) n = n->parent;
      return n->parent;
    }
  };

  Tree() : length(0), root(nullptr) {}
  Tree(const Tree& other) : length(0), root(nullptr) {
    try {
      copy_proc(other.root, root, nullptr);
    } catch (...) {
      clear();
      throw;
    }
  }
  Tree& operator=(const Tree& other) {
    if (this != &other) {
      clear();
      copy_proc(other.root, root, nullptr);
    }
    return *this;
  }
  virtual ~Tree() { delete root; }

  void clear() {
    delete root;
    root = nullptr;
    length = 0;
  }
  int size() const { return length; }

  Iterator begin() const {
    Node* n = root;
    if (n)
      while (n->left) n = n->left;
    return Iterator(n);
  }
  Iterator end() const { return Iterator(); }

  Iterator find(const Key& key) const {
    Node* n = root;
    while (n && !(n->key == key)) n = (n->key > key) ? n->left : n->right;
    return Iterator(n);
  }

  void remove(const Key& key) {
    int change = 0;
    delete remove_proc(key, root, change);
  }
  void remove(const Iterator& it) {
    if (it.node) remove(it.node->key);
  }

protected:
  int length;
  Node* root;

  // Finds or inserts `k` below `link`; `change` tells the caller by how
  // much the subtree grew (0 or 1).
  Node* append_proc(const Key& k, Node*& link, Node* parent, int& change) {
    Node* node = link;
    if (!node) {
      node = new Node(k);
      node->parent = parent;
      link = node;
      ++length;
      change = 1;
      return node;
    }
    Node* result;
    int adjust;
    if (node->key > k) {
      result = append_proc(k, node->left, node, change);
      adjust = -change;
    } else if (node->key < k) {
      result = append_proc(k, node->right, node, change);
      adjust = change;
    } else {
      change = 0;
      return node;
    }
    node->balance += adjust;
    if (adjust != 0 && node->balance != 0)
      change = 1 - balance(link);
    else
      change = 0;
    return result;
  }

private:
  // Takes the node with key `k` out of the subtree at `link` and returns it
  // with no children (null when absent); `change` tells by how much the
  // subtree shrank.
  Node* remove_proc(const Key& k, Node*& link, int& change) {
    Node* node = link;
    if (!node) return nullptr;
    Node* taken;
    int adjust;
    if (node->key > k) {
      taken = remove_proc(k, node->left, change);
      if (!taken) return nullptr;
      adjust = -change;
    } else if (node->key < k) {
      taken = remove_proc(k, node->right, change);
      if (!taken) return nullptr;
      adjust = change;
    } else {
      --length;
      if (!node->left || !node->right) return unlink(link, node->left ? node->left : node->right, change);
      taken = remove_min(node->right, change);
      node->key = taken->key;
      static_cast<Data&>(*node) = static_cast<const Data&>(*taken);
      adjust = change;
    }
    change = retrace(link, adjust);
    return taken;
  }

  // Detaches the smallest node of the subtree at `link`.
  Node* remove_min(Node*& link, int& change) {
    Node* node = link;
    if (!node->left) return unlink(link, node->right, change);
    Node* taken = remove_min(node->left, change);
    change = retrace(link, -change);
    return taken;
  }

  // Replaces the node at `link` by its only child (or nothing).
  static Node* unlink(Node*& link, Node* child, int& change) {
    Node* node = link;
    link = child;
    if (child) child->parent = node->parent;
    node->left = nullptr;
    node->right = nullptr;
    change = 1;
    return node;
  }

  // One step back up after a removal below the node at `link`; returns by
  // how much that node's subtree shrank.
  int retrace(Node*& link, int adjust) {
    Node* node = link;
    node->balance -= adjust;
    if (adjust != 0 && node->balance != 0) return balance(link);
    return adjust != 0 ? 1 : 0;
  }

  // Restores the AVL shape at `link`; 1 when a rotation made the subtree
  // lower.
  static int balance(Node*& link) {
    Node* node = link;
    if (node->balance < -1) return node->left->balance != 1 ? rotate_right_once(link) : rotate_right_twice(link);
    if (node->balance > 1) return node->right->balance != -1 ? rotate_left_once(link) : rotate_left_twice(link);
    return 0;
  }

  static void adopt(Node* parent, Node* child) {
    if (child) child->parent = parent;
  }

  static int rotate_right_once(Node*& link) {
    Node* p = link;
    Node* l = p->left;
    int lowered = l->balance != 0;
    link = l;
    l->parent = p->parent;
    p->left = l->right;
    adopt(p, p->left);
    l->right = p;
    p->parent = l;
    l->balance += 1;
    p->balance = -l->balance;
    return lowered;
  }

  static int rotate_left_once(Node*& link) {
    Node* p = link;
    Node* r = p->right;
    int lowered = r->balance != 0;
    link = r;
    r->parent = p->parent;
    p->right = r->left;
    adopt(p, p->right);
    r->left = p;
    p->parent = r;
    r->balance -= 1;
    p->balance = -r->balance;
    return lowered;
  }

  static int rotate_right_twice(Node*& link) {
    Node* p = link;
    Node* l = p->left;
    Node* g = l->right;
    link = g;
    g->parent = p->parent;
    p->left = g->right;
    adopt(p, p->left);
    l->right = g->left;
    adopt(l, l->right);
    g->right = p;
    g->left = l;
    p->parent = g;
    l->parent = g;
    l->balance = -(g->balance > 0 ? g->balance : 0);
    p->balance = -(g->balance < 0 ? g->balance : 0);
    g->balance = 0;
    return 1;
  }

  static int rotate_left_twice(Node*& link) {
    Node* p = link;
    Node* r = p->right;
    Node* g = r->left;
    link = g;
    g->parent = p->parent;
    p->right = g->left;
    adopt(p, p->right);
    r->left = g->right;
    adopt(r, r->left);
    g->left = p;
    g->right = r;
    p->parent = g;
    r->parent = g;
    r->balance = -(g->balance < 0 ? g->balance : 0);
    p->balance = -(g->balance > 0 ? g->balance : 0);
    g->balance = 0;
    return 1;
  }

  // Pre-order copy of `src` into the empty `link`; every node is linked in
  // as soon as it exists, so a failure midway leaves a freeable tree.
  void copy_proc(const Node* src, Node*& link, Node* parent) {
    if (!src) return;
    Node* node = new Node(src->key);
    node->parent = parent;
    node->balance = src->balance;
    link = node;
    ++length;
    static_cast<Data&>(*node) = static_cast<const Data&>(*src);
    copy_proc(src->left, node->left, node);
    copy_proc(src->right, node->right, node);
  }
};
