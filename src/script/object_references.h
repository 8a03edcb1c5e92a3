// The script values that still name a native object when a script deletes
// it: pointer values copied out of an object slot into variables, array
// elements or the value stack.
#pragma once

class Interpreter;

// Turns every pointer value holding `object` in the engine's scopes
// (constants, variables, array elements, saved self-call arguments) and on
// its value stack into a null pointer of the same identity, so that the
// deleted object can no longer reach a slot or a native.
void forget_object(Interpreter* engine, const void* object);

// The same for every object whose address lies from `first` up to, not
// including, `end`: the elements of a native array that is freed at once.
void forget_objects_in(Interpreter* engine, const void* first, const void* end);
