#pragma once

#include <memory>
#include <utility>

namespace monitor {

// An optional value kept on the heap, with std::optional's interface and value semantics (a copy
// copies the value). For values most objects never hold: an empty box costs one pointer instead of
// the whole value, which matters in a state kept for every one of tens of thousands of devices.
template <typename T> class OptionalBox
{
public:
    OptionalBox() = default;
    OptionalBox(const T &value) : m_value(std::make_unique<T>(value)) {}
    OptionalBox(T &&value) : m_value(std::make_unique<T>(std::move(value))) {}
    OptionalBox(const OptionalBox &other) : m_value(other ? std::make_unique<T>(*other) : nullptr) {}
    OptionalBox(OptionalBox &&) noexcept = default;
    OptionalBox &operator=(const OptionalBox &other)
    {
        if (this != &other)
            m_value = other ? std::make_unique<T>(*other) : nullptr;
        return *this;
    }
    OptionalBox &operator=(OptionalBox &&) noexcept = default;
    OptionalBox &operator=(const T &value) { return *this = OptionalBox(value); }
    OptionalBox &operator=(T &&value) { return *this = OptionalBox(std::move(value)); }

    bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset() { m_value.reset(); }

    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return m_value.get(); }
    const T *operator->() const { return m_value.get(); }

private:
    std::unique_ptr<T> m_value;
};

} // namespace monitor
