// GIO, GObject and GLib for the printer's D-Bus client and the password store, bound on first use: linked,
// they cost every run about 2 MB of mappings and start-up work (GObject's type system, GIO's modules),
// while a batch join of PDF files never talks to the bus.
//
// A unit that calls these functions includes this header after <gio/gio.h>: each name below then stands
// for the bound function (replacing GLib's own macro of that name, if any), so that the code reads as
// plain GIO. Never include it from a header.
#pragma once

#include <gio/gio.h>

#include <string>

// The one list of GIO, GObject and GLib functions that are bound at run time. The struct below
// expands it into typed pointers, and GioLibrary.cpp expands it into one symbol lookup per name,
// stopping at the first that cannot be bound. A new function needs its entry here and its own
// #undef and #define pair further down: with the entry alone, calls still compile against GLib's
// declaration but refer to the library directly, so the program would have to link it.
#define KV_GIO_FUNCTIONS(X)                     \
  X(g_cancellable_cancel)                       \
  X(g_cancellable_new)                          \
  X(g_clear_error)                              \
  X(g_dbus_connection_call)                     \
  X(g_dbus_connection_call_finish)              \
  X(g_dbus_connection_call_sync)                \
  X(g_dbus_connection_get_type)                 \
  X(g_dbus_connection_is_closed)                \
  X(g_dbus_connection_new_for_address_sync)     \
  X(g_dbus_connection_register_object)          \
  X(g_dbus_connection_set_exit_on_close)        \
  X(g_dbus_connection_unregister_object)        \
  X(g_dbus_error_get_remote_error)              \
  X(g_dbus_error_is_remote_error)               \
  X(g_dbus_error_strip_remote_error)            \
  X(g_dbus_method_invocation_return_dbus_error) \
  X(g_dbus_method_invocation_return_value)      \
  X(g_dbus_node_info_new_for_xml)               \
  X(g_dbus_node_info_unref)                     \
  X(g_environ_setenv)                           \
  X(g_error_free)                               \
  X(g_free)                                     \
  X(g_get_environ)                              \
  X(g_main_context_iteration)                   \
  X(g_main_context_pop_thread_default)          \
  X(g_main_context_push_thread_default)         \
  X(g_main_context_ref_thread_default)          \
  X(g_main_context_unref)                       \
  X(g_object_ref)                               \
  X(g_object_unref)                             \
  X(g_source_attach)                            \
  X(g_source_set_callback)                      \
  X(g_source_unref)                             \
  X(g_spawn_async_with_fds)                     \
  X(g_spawn_async_with_pipes)                   \
  X(g_strfreev)                                 \
  X(g_timeout_source_new)                       \
  X(g_type_check_instance_cast)                 \
  X(g_variant_builder_add)                      \
  X(g_variant_builder_init)                     \
  X(g_variant_get)                              \
  X(g_variant_get_fixed_array)                  \
  X(g_variant_get_int32)                        \
  X(g_variant_get_string)                       \
  X(g_variant_is_of_type)                       \
  X(g_variant_iter_free)                        \
  X(g_variant_iter_next)                        \
  X(g_variant_new)                              \
  X(g_variant_new_fixed_array)                  \
  X(g_variant_new_int32)                        \
  X(g_variant_new_string)                       \
  X(g_variant_ref_sink)                         \
  X(g_variant_type_checked_)                    \
  X(g_variant_unref)

// Table of function pointers with the exact types that GLib declares. GioLibrary() keeps a single
// const instance for the process and hands it out only while LoadError is empty, so code that goes
// through it needs no null check on a pointer.
struct TGioApi {
// decltype does not evaluate its operand, so ::name gives only the type here and leaves no
// reference for the linker. The struct has to stay above the #define lines below: after them, name
// would expand to the GioLibrary() expression and ::name would no longer compile. GLib's own
// function-like macros do no harm, because they do not expand without an opening parenthesis after
// the name.
#define KV_GIO_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  // For example, the entry g_free becomes decltype(&::g_free) fn_g_free = nullptr, and the binder
  // later fills that member from the symbol "g_free".
  KV_GIO_FUNCTIONS(KV_GIO_MEMBER)
#undef KV_GIO_MEMBER
  // Why the library cannot be used; empty once it is bound.
  std::string LoadError;
};

// The bound functions; raises Exception (naming the library and the loader's reason) when GIO cannot be
// loaded.
const TGioApi& GioLibrary();

#undef g_cancellable_cancel
// From here on each name is a macro without a parameter list, so it works in a call and also where
// the function itself is handed over, as for a GDestroyNotify argument. Pass it without &: the
// macro yields the pointer stored in the table, and & would give the address of that member. Each
// use goes through GioLibrary(), so the first one loads the library, and a use raises Exception
// when loading failed.
#define g_cancellable_cancel (GioLibrary().fn_g_cancellable_cancel)
#undef g_cancellable_new
#define g_cancellable_new (GioLibrary().fn_g_cancellable_new)
#undef g_clear_error
// Takes the address of a GError pointer, does nothing when that pointer is null and resets it
// after freeing, so one call serves success and failure alike.
#define g_clear_error (GioLibrary().fn_g_clear_error)
#undef g_dbus_connection_call
#define g_dbus_connection_call (GioLibrary().fn_g_dbus_connection_call)
#undef g_dbus_connection_call_finish
#define g_dbus_connection_call_finish (GioLibrary().fn_g_dbus_connection_call_finish)
#undef g_dbus_connection_call_sync
#define g_dbus_connection_call_sync (GioLibrary().fn_g_dbus_connection_call_sync)
#undef g_dbus_connection_get_type
#define g_dbus_connection_get_type (GioLibrary().fn_g_dbus_connection_get_type)
#undef g_dbus_connection_is_closed
#define g_dbus_connection_is_closed (GioLibrary().fn_g_dbus_connection_is_closed)
#undef g_dbus_connection_new_for_address_sync
#define g_dbus_connection_new_for_address_sync (GioLibrary().fn_g_dbus_connection_new_for_address_sync)
#undef g_dbus_connection_register_object
#define g_dbus_connection_register_object (GioLibrary().fn_g_dbus_connection_register_object)
#undef g_dbus_connection_set_exit_on_close
#define g_dbus_connection_set_exit_on_close (GioLibrary().fn_g_dbus_connection_set_exit_on_close)
#undef g_dbus_connection_unregister_object
#define g_dbus_connection_unregister_object (GioLibrary().fn_g_dbus_connection_unregister_object)
#undef g_dbus_error_get_remote_error
#define g_dbus_error_get_remote_error (GioLibrary().fn_g_dbus_error_get_remote_error)
#undef g_dbus_error_is_remote_error
#define g_dbus_error_is_remote_error (GioLibrary().fn_g_dbus_error_is_remote_error)
#undef g_dbus_error_strip_remote_error
#define g_dbus_error_strip_remote_error (GioLibrary().fn_g_dbus_error_strip_remote_error)
#undef g_dbus_method_invocation_return_dbus_error
#define g_dbus_method_invocation_return_dbus_error \
  (GioLibrary().fn_g_dbus_method_invocation_return_dbus_error)
#undef g_dbus_method_invocation_return_value
#define g_dbus_method_invocation_return_value (GioLibrary().fn_g_dbus_method_invocation_return_value)
#undef g_dbus_node_info_new_for_xml
#define g_dbus_node_info_new_for_xml (GioLibrary().fn_g_dbus_node_info_new_for_xml)
#undef g_dbus_node_info_unref
#define g_dbus_node_info_unref (GioLibrary().fn_g_dbus_node_info_unref)
#undef g_environ_setenv
#define g_environ_setenv (GioLibrary().fn_g_environ_setenv)
#undef g_error_free
#define g_error_free (GioLibrary().fn_g_error_free)
#undef g_free
#define g_free (GioLibrary().fn_g_free)
#undef g_get_environ
#define g_get_environ (GioLibrary().fn_g_get_environ)
#undef g_main_context_iteration
#define g_main_context_iteration (GioLibrary().fn_g_main_context_iteration)
#undef g_main_context_pop_thread_default
#define g_main_context_pop_thread_default (GioLibrary().fn_g_main_context_pop_thread_default)
#undef g_main_context_push_thread_default
#define g_main_context_push_thread_default (GioLibrary().fn_g_main_context_push_thread_default)
#undef g_main_context_ref_thread_default
#define g_main_context_ref_thread_default (GioLibrary().fn_g_main_context_ref_thread_default)
#undef g_main_context_unref
#define g_main_context_unref (GioLibrary().fn_g_main_context_unref)
#undef g_object_ref
// GLib's headers may define this name as a macro that casts the result to the argument's type.
// Through the table it returns a plain gpointer, so C++ code has to cast the result itself.
#define g_object_ref (GioLibrary().fn_g_object_ref)
#undef g_object_unref
#define g_object_unref (GioLibrary().fn_g_object_unref)
#undef g_source_attach
#define g_source_attach (GioLibrary().fn_g_source_attach)
#undef g_source_set_callback
#define g_source_set_callback (GioLibrary().fn_g_source_set_callback)
#undef g_source_unref
#define g_source_unref (GioLibrary().fn_g_source_unref)
#undef g_spawn_async_with_fds
#define g_spawn_async_with_fds (GioLibrary().fn_g_spawn_async_with_fds)
#undef g_spawn_async_with_pipes
#define g_spawn_async_with_pipes (GioLibrary().fn_g_spawn_async_with_pipes)
#undef g_strfreev
#define g_strfreev (GioLibrary().fn_g_strfreev)
#undef g_timeout_source_new
#define g_timeout_source_new (GioLibrary().fn_g_timeout_source_new)
#undef g_type_check_instance_cast
// Reached through GLib's cast macros: G_DBUS_CONNECTION(x) expands to this function and
// g_dbus_connection_get_type. Macros expand where they are used, so both names then resolve to the
// definitions here.
#define g_type_check_instance_cast (GioLibrary().fn_g_type_check_instance_cast)
#undef g_variant_builder_add
#define g_variant_builder_add (GioLibrary().fn_g_variant_builder_add)
#undef g_variant_builder_init
#define g_variant_builder_init (GioLibrary().fn_g_variant_builder_init)
#undef g_variant_get
#define g_variant_get (GioLibrary().fn_g_variant_get)
#undef g_variant_get_fixed_array
#define g_variant_get_fixed_array (GioLibrary().fn_g_variant_get_fixed_array)
#undef g_variant_get_int32
#define g_variant_get_int32 (GioLibrary().fn_g_variant_get_int32)
#undef g_variant_get_string
#define g_variant_get_string (GioLibrary().fn_g_variant_get_string)
#undef g_variant_is_of_type
#define g_variant_is_of_type (GioLibrary().fn_g_variant_is_of_type)
#undef g_variant_iter_free
#define g_variant_iter_free (GioLibrary().fn_g_variant_iter_free)
#undef g_variant_iter_next
#define g_variant_iter_next (GioLibrary().fn_g_variant_iter_next)
#undef g_variant_new
// Variadic, so the values must match the format string exactly: "(iv)" takes a gint32 and a
// GVariant pointer. The result is a floating reference, which a call such as
// g_dbus_connection_call_sync takes over.
#define g_variant_new (GioLibrary().fn_g_variant_new)
#undef g_variant_new_fixed_array
#define g_variant_new_fixed_array (GioLibrary().fn_g_variant_new_fixed_array)
#undef g_variant_new_int32
#define g_variant_new_int32 (GioLibrary().fn_g_variant_new_int32)
#undef g_variant_new_string
#define g_variant_new_string (GioLibrary().fn_g_variant_new_string)
#undef g_variant_ref_sink
// Turns a floating reference into a normal one, or adds a reference when the value is not
// floating. Followed by g_variant_unref, it therefore frees a fresh variant that nobody took.
#define g_variant_ref_sink (GioLibrary().fn_g_variant_ref_sink)
#undef g_variant_type_checked_
// G_VARIANT_TYPE("(u)") can expand to this function, so the name has to be bound even where the
// code writes only that macro.
#define g_variant_type_checked_ (GioLibrary().fn_g_variant_type_checked_)
#undef g_variant_unref
#define g_variant_unref (GioLibrary().fn_g_variant_unref)
