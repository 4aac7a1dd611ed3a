// Host fibers on Boost.Context.
//
// Boost's fibers are asymmetric continuations; a symmetric switch resumes the
// target with a function that, running on the target's stack, stores the
// context we leave into our own fiber record. Fiber records live in static
// slots: nothing with a destructor sits in the frames a guest jump may skip.

#include "runtime/fibers.h"

#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include <new>

#include "platform/stack.h"

namespace ctx = boost::context;

struct PsxFiber {
    ctx::fiber cont; // where this fiber goes on when it is switched to
    void (*entry)(void*);
    void* param;
    uintptr_t stack_lo, stack_hi;
    bool main;
};

// Records the stack it hands out, so that stack guards see the fiber's bounds.
struct RecordingStack {
    ctx::fixedsize_stack inner;
    PsxFiber* owner;
    RecordingStack(size_t size, PsxFiber* f) : inner(size), owner(f) {}
    ctx::stack_context allocate()
    {
        ctx::stack_context sc = inner.allocate();
        owner->stack_hi = (uintptr_t)sc.sp;
        owner->stack_lo = (uintptr_t)sc.sp - sc.size;
        return sc;
    }
    void deallocate(ctx::stack_context& sc) noexcept { inner.deallocate(sc); }
};

static PsxFiber* s_main;
static PsxFiber* s_current;
extern "C" uintptr_t g_fiber_stack_top;
uintptr_t g_fiber_stack_top;

PsxFiber* psx_fiber_convert_thread(void)
{
    if (!s_main) {
        s_main = new PsxFiber{};
        s_main->main = true;
        platform_thread_stack_bounds(&s_main->stack_lo, &s_main->stack_hi);
        s_current = s_main;
    }
    return s_main;
}

PsxFiber* psx_fiber_current(void) { return s_current; }

PsxFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void* param), void* param)
{
    PsxFiber* f = new (std::nothrow) PsxFiber{};
    if (!f)
        return nullptr;
    f->entry = entry;
    f->param = param;
    try {
        f->cont = ctx::fiber(std::allocator_arg, RecordingStack(stack_bytes, f), [f](ctx::fiber&& from) {
            (void)from; // stored by the switch that started us
            f->entry(f->param);
            return std::move(from); // entries never return
        });
    } catch (...) {
        delete f;
        return nullptr;
    }
    return f;
}

void psx_fiber_switch(PsxFiber* to)
{
    if (!s_current)
        psx_fiber_convert_thread();
    PsxFiber* from = s_current;
    if (!to || to == from)
        return;
    s_current = to;
    g_fiber_stack_top = to->main ? 0 : to->stack_hi;
    ctx::fiber next = std::move(to->cont);
    std::move(next).resume_with([from](ctx::fiber&& left) {
        from->cont = std::move(left);
        return ctx::fiber{};
    });
}

void psx_fiber_destroy(PsxFiber* fiber)
{
    if (!fiber || fiber == s_current || fiber->main)
        return;
    delete fiber; // a suspended fiber's stack is unwound and freed
}

void psx_fiber_stack_bounds(uintptr_t* lo, uintptr_t* hi)
{
    if (s_current && !s_current->main) {
        *lo = s_current->stack_lo;
        *hi = s_current->stack_hi;
        return;
    }
    // Every dispatch asks: the thread's own bounds are read once per thread.
    thread_local uintptr_t s_thread_lo, s_thread_hi;
    if (!s_thread_hi)
        platform_thread_stack_bounds(&s_thread_lo, &s_thread_hi);
    *lo = s_thread_lo;
    *hi = s_thread_hi;
}
