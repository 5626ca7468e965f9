#pragma once

namespace Payload {

// Registers "Payload::FileTaskItem", "Payload::FileTaskResult", "Payload::TaskException" and
// "QAuthenticator" with the meta-type system; only the first call in the process does the work.
void registerFileTaskMetaTypes();

} // namespace Payload
