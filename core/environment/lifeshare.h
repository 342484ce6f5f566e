#pragma once
#include "core/karnel_export.h"
#include <functional>
#include <memory>
#include <type_traits>

namespace DVCore {

// Shared ownership of an object whose owner keeps and deletes it through a
// plain pointer (a registry's entry, a flow of the server): a call that may
// outlive the owner's hold on it (a thread that was abandoned, never
// terminated) takes a share; the owner lets go with retire(), which deletes
// the object at once when no share is out, else the last share deletes it
// (on the thread that drops it). Shares are counted by the object's address
// (the most derived one), so every holder finds the same count whatever
// base it knows the object by. Any thread may call it; its mutex is a leaf
// (the deletion runs with it released).
class KARNEL_EXPORT LifeShare
{
public:
    // A share of the object; null for null. The object outlives it.
    template <class T>
    static std::shared_ptr<T> share(T *object)
    {
        if (!object)
            return nullptr;
        std::shared_ptr<void> token = take(key(object));
        return std::shared_ptr<T>(token, object);
    }
    // The owner lets go of `object` (null: nothing): deleted now when no
    // share is out, else once the last share goes.
    template <class T>
    static void retire(T *object)
    {
        if (object)
            retire(key(object), [object] { delete object; });
    }
    // Shares out of the object, which must be alive (tests).
    template <class T>
    static int shares(const T *object)
    {
        return object ? count(key(object)) : 0;
    }
    // Shares out of the object whose most derived part lives (or lived) at
    // `address`; 0 once it is gone (tests).
    static int sharesAt(const void *address) { return count(address); }

private:
    template <class T>
    static const void *key(const T *object)
    {
        if constexpr (std::is_polymorphic_v<T>)
            return dynamic_cast<const void *>(object);
        else
            return object;
    }
    static std::shared_ptr<void> take(const void *key);
    static void retire(const void *key, std::function<void()> destroy);
    static int count(const void *key);
};

} // namespace DVCore
