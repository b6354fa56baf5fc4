// Rewriting method declarations for generated modules, where the extended
// object becomes an explicit "extends ref as Class" parameter.
//
// Both functions return a new heap text (release with FreeBlock), or null
// when memory runs out or the result would not fit the 1000-byte work
// buffer: a cut declaration would register a wrong signature, so an
// oversized one is refused rather than shortened.
#pragma once

// "Name(a as T1)" becomes "Name(extends ref as Class, a as T1)";
// "Count As Integer" becomes "Count(extends ref as Class) As Integer";
// "Name" and "Name()" become "Name(extends ref as Class)".
char* AddExtendsParameter(const char* declaration, const char* className);

// The setter form of an assignable entry, applied to the output of
// AddExtendsParameter: "Count(extends ref as T) As Integer" becomes
// "Count(extends ref as T, assigns value As Integer)".
char* MakeAssignsDeclaration(const char* declaration);

// A heap copy of a text (release with FreeBlock), or null when memory runs
// out.
char* CopyText(const char* text);
