#include "wrapperlib/src/actions/Actions.h"

namespace Quorvel::WrapperLib
{

bool BuildActionsNode(ActionFileParsingHelper& /*helper*/, const std::string& /*actionsPath*/, Actions& /*actions*/)
{
    return false;
}

} // namespace Quorvel::WrapperLib
