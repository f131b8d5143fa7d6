#pragma once
// Reached in every way the check follows: a function another library calls, a base class of a
// class it uses, a step that a reached function calls, a helper of an inline template.

class Shape {
  public:
    virtual ~Shape() = default;
};

class Circle : public Shape {
  public:
    double radius = 1;
};

double area(const Circle& circle);
double squared(double value);

inline double scaledStep(double value) {
    return value * 2;
}

template <class T>
T scaled(T value) {
    return T(scaledStep(value));
}
