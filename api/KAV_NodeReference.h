#pragma once

// Holds one reference on a reference-counted node for a scope and releases it on every way out.
template <class T>
class KAV_NodeReference
{
public:
    explicit KAV_NodeReference(T* node = nullptr)
        : m_node(node)
    {
    }

    ~KAV_NodeReference() { reset(); }

    KAV_NodeReference(const KAV_NodeReference&) = delete;
    KAV_NodeReference& operator=(const KAV_NodeReference&) = delete;

    void reset()
    {
        if (m_node)
            m_node->release();
        m_node = nullptr;
    }

    T* get() const { return m_node; }
    T* operator->() const { return m_node; }
    T& operator*() const { return *m_node; }
    explicit operator bool() const { return m_node != nullptr; }

private:
    T* m_node;
};
