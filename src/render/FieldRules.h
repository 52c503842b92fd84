#pragma once

class RenderContext;

// The field rules of the coupon renderer and the chain that picks one for a
// field placement: the rules are tested in a fixed order by placement ID
// (ignoring letter case), some with a further condition, and the first match
// runs. One rule hands the placement on down the chain after it runs, so it
// ends in the fallback mapping as well.
namespace FieldRules {

// Runs the chain for the context's current placement. Returns true when a
// rule ended the placement, false when it goes to the fallback mapping.
bool apply(RenderContext &context);

} // namespace FieldRules
