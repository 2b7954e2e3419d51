/*
 * Holds the data that the server and its clients share: the introspection XML of the two D-Bus
 * interfaces and the table of server versions. FindServerVersion turns a version text into its
 * position in that table, and this position is what IPrinterServer::CreatePrinter and the event
 * sink take as their version.
 */
#include "printer/Protocol.h"

namespace vendrel {

// In Invoke, Put, Get and GetObject the "u" is an object number and the "i" a position from
// Protocol.h: reading Timeout1 of object 3 is Get(3, 10), answered with a variant. Advise takes
// the object path on which the client receives events and returns the cookie for Unadvise.
const char kPrinterIntrospection[] = R"(<node>
  <interface name="org.korvalen.Vendrel.Printer">
    <method name="CreatePrinter"><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Invoke"><arg type="u" direction="in"/><arg type="i" direction="in"/>
      <arg type="av" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Put"><arg type="u" direction="in"/><arg type="i" direction="in"/><arg type="v" direction="in"/></method>
    <method name="Get"><arg type="u" direction="in"/><arg type="i" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetObject"><arg type="u" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Advise"><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/></method>
    <method name="Unadvise"><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
    <method name="Release"><arg type="u" direction="in"/></method>
    <method name="SubmitJob"><arg type="ay" direction="in"/><arg type="ay" direction="out"/></method>
    <method name="SubmitJobTo"><arg type="ay" direction="in"/><arg type="ay" direction="in"/>
      <arg type="ay" direction="out"/></method>
    <method name="Retire"><arg type="b" direction="out"/></method>
    <signal name="DroppedFromEvents"/>
  </interface>
</node>)";

// Implemented on the client's side and called by the server: the dispatch id and the arguments go
// in, the handler's number comes back.
const char kEventsIntrospection[] = R"(<node>
  <interface name="org.korvalen.Vendrel.Events">
    <method name="Event"><arg type="i" direction="in"/><arg type="av" direction="in"/><arg type="i" direction="out"/></method>
  </interface>
</node>)";

// Positions serve as version numbers, so inserting or reordering rows shifts them for every
// caller. Major and Minor do not identify a row: 6.2, 6.2.9 and 6.2.16 all carry 6 and 2.
const std::array<TServerVersion, 12> kServerVersions = {{
    {"6.0", 6, 0, "{1DB26FE2-9CBF-50A8-B8F5-7D0BE3615810}", "{D366E6EB-413A-50C9-8433-FEE87BD3DB65}", false},
    {"6.1", 6, 1, "{AE062FFE-F54D-5155-8D3C-40B64D0F08E0}", "{48F5B578-EBEA-5F0B-A537-57C3F67F3300}", false},
    {"6.2", 6, 2, "{8E3A8546-0673-571C-ACF1-EECFF187486A}", "{E319EDF2-4968-581E-8559-A1063E70EF81}", false},
    {"6.2.9", 6, 2, "{B0723857-F43D-5631-ACD1-D6A4A295C487}", "{0A7D6209-180A-547C-87A8-472A1F8ECF04}",
     false},
    {"6.2.16", 6, 2, "{D7254DB9-5BFD-5170-93CA-24B612D4354D}", "{8E3F2CCB-4D7A-55D2-B2A3-9B8A9F5EF3DA}",
     false},
    {"6.3", 6, 3, "{56DFEA1A-81E1-568B-BB06-F28D86898AAA}", "{C0AE510E-67E2-5C13-92E8-3CA37ADB6B12}", false},
    {"6.3.2.1", 6, 3, "{CE120D32-C482-5081-86BE-22F4CAA389A5}", "{AA90DF47-B714-5C65-9EC3-ED1CE826A049}",
     false},
    {"6.3.2.3", 6, 3, "{80F300A9-5CCF-56F4-801E-A6475F843871}", "{8982CF48-C4E6-5D9A-8F86-D39882F2FB2F}",
     false},
    {"7.0", 7, 0, "{AAA0B98B-477D-58B0-8885-66982EFBAB99}", "{F2595151-96B0-5EB4-A29A-7064735D6318}", true},
    {"7.0.1", 7, 0, "{9437D84A-0B5D-5F8D-B799-A57459CAC49A}", "{EB2F8874-3595-526E-952B-5877105D495D}", true},
    {"7.0.2", 7, 0, "{B2BB6169-D559-55D0-B9A5-96B623A3EF9F}", "{89DCB788-6B91-508A-87CF-6EA11E0359FD}", true},
    {"7.0.3", 7, 0, "{FEBFBB3E-96EA-5DEB-A232-E68B53EC46E8}", "{CC3D3E5B-AAFF-590C-B6F7-0F351ED5D5E5}", true},
}};

// Compares the full text: "7.0" gives 8 and "7.0.3" gives 11, while "7" gives -1, which must be
// checked before it is used as an index.
int FindServerVersion(std::string_view text) {
  for (size_t i = 0; i < kServerVersions.size(); ++i)
    if (text == kServerVersions[i].Text) return static_cast<int>(i);
  return -1;
}

}  // namespace vendrel
